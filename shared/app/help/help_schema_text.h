// The texts the help pages take from schema elements, and their escaping on the way in.
//
// Interface:
//   DescriptionText(element) -> the element's own text, else its "description" child,
//     else its "hint" child; null when it has none (white space alone counts as none);
//   AppendHtml(out, text) appends text with "&", "<", ">" and both quotes as entities
//     (nothing for null), so a schema text can close no element and no attribute.
#ifndef SHARED_APP_HELP_HELP_SCHEMA_TEXT_H
#define SHARED_APP_HELP_HELP_SCHEMA_TEXT_H

class CStr;
class CXMLNode;

const char* DescriptionText(CXMLNode* element);
void AppendHtml(CStr& out, const char* text);

#endif  // SHARED_APP_HELP_HELP_SCHEMA_TEXT_H
