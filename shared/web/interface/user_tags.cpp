// The request tags of the current user: name, address, login token, fields, toggles,
// selects, lists, the date picker, the password tags and the user's style sheet (see
// request_tags.h).
#include <cstdio>
#include <cstring>
#include <memory>

#include "shared/base/calendar/cal_arithmetic.h"
#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_zone_bias.h"
#include "shared/email/html/html_escape.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/interface/date_picker.h"
#include "shared/web/interface/form_text_charset.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/login_token.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

namespace {

constexpr char kPasswordField[] = "p";
constexpr char kAliasField[] = "alias";
constexpr char kStyleField[] = "emlstyle";
constexpr char kStylesOption[] = "QZV_STYLES";
// The same prefix as the date variables in user_field_actions.cpp. It stays an array, because
// WriteUserDatePicker takes its length with sizeof.
constexpr char kDateFieldPrefix[] = "setuserdate";
constexpr int32_t kAliasLineWidth = 48;
constexpr char kActiveDirectoryText[] = "(Password as used in MS Exchange)";
constexpr char kLdapText[] = "(Password as stored in LDAP)";

bool StartsWithNoCase(const char* text, const char* prefix) {
  return AsciiStrEqualNoCaseN(text, prefix, static_cast<int32_t>(strlen(prefix)));
}

// "(<field>,<rest>)...": the field (up to the first "," or ")"); *rest (may be null)
// receives the text behind that "," (null when the field ends at ")" or the token ends).
void ParenthesisArgument(const char* text, CStr& field, const char** rest) {
  // Both results are cleared first, so a text that does not begin with "(" gives an empty field
  // and a null rest. From "(born,x)" the field is "born" and the rest "x)".
  if (rest != nullptr) *rest = nullptr;
  field.Empty();
  if (*text != '(') return;
  ++text;
  const size_t length = strcspn(text, ",)");
  field.SetBytes(static_cast<int32_t>(length), text);
  if (rest != nullptr && text[length] == ',') *rest = text + length + 1;
}

// The argument list behind the first ",": without a closing ")" and a leading "[".
CStr ListArgument(const char* rest) {
  CStr text(rest != nullptr ? rest : "");
  // The ")" goes first, then the "[". A "]" stays: "[red,!blue])" becomes "red,!blue]", and
  // callers name "]" among their separators to drop it.
  if (text.LastChar() == ')') text.KeepMid(0, text.GetLength() - 1);
  if (text.GetLength() > 0 && text.GetData()[0] == '[') text.KeepMid(1, text.GetLength() - 1);
  return text;
}

// A choice of the template (entities in it kept) or a value of the user (all escaped).
void WriteOption(const char* text, bool selected, bool userValue, CStr& out) {
  // The option has no value attribute, so the browser posts back its text. What is shown here is
  // therefore what the form actions receive.
  out.Append(selected ? "<OPTION SELECTED>" : "<OPTION >");
  if (userValue) {
    AppendHtmlValue(text, out);
  } else {
    AppendHtmlEscapedBasic(out, text);
  }
  out.Append("</OPTION>");
}

// A stored date "a/b/c" (month/day/year in the Americas' time zones, else day/month/
// year); false for anything else.
bool ParseStoredDate(const char* text, int32_t& day, int32_t& month, int32_t& year) {
  if (text == nullptr) return false;
  long first = 0;
  long second = 0;
  long third = 0;
  char end = 0;
  // The "%c" catches anything behind the year: "3/5/2024x" fills four items and is refused, while
  // "3/5/2024" fills exactly three.
  if (sscanf(text, "%ld/%ld/%ld%c", &first, &second, &third, &end) != 3) return false;
  const bool monthFirst = IsAmericasTimeZone() != 0;
  // Month and day are set before the checks are finished, so a caller must not use the results
  // when this returns false.
  month = static_cast<int32_t>(monthFirst ? first : second);
  day = static_cast<int32_t>(monthFirst ? second : first);
  if (third < 1 || third > 9999) return false;
  year = static_cast<int32_t>(third);
  // The month is tested before CalDaysInMonth is asked about it. In the Americas "2/30/2024" is
  // month 2, day 30, and fails because February 2024 has 29 days.
  return month >= 1 && month <= 12 && day >= 1 && day <= CalDaysInMonth(month, year);
}

}  // namespace

void WriteUserName(CRequestTagCall& call) {
  // Without a current user the tag writes nothing, as do the other tags here that show a user's
  // data.
  if (CUserAccount* user = call.ctx.GetCurrentUser()) AppendHtmlValue(user->GetName(), call.out);
}

void WriteDisplayName(CRequestTagCall& call) {
  if (CUserAccount* user = call.ctx.GetCurrentUser())
    AppendHtmlValue(user->GetDisplayName(), call.out);
}

void WriteUserEmail(CRequestTagCall& call) {
  if (CUserAccount* user = call.ctx.GetCurrentUser()) AppendHtmlValue(user->GetEmail(), call.out);
}

void WriteUserLogin(CRequestTagCall& call) {
  CUserAccount* user = call.ctx.GetCurrentUser();
  if (user == nullptr) return;
  CStr token;
  // URL-encoded Base64: nothing in it needs HTML escaping.
  if (EncodeLoginToken(user->GetName(), ReadSystemClock(), token)) call.out.AppendCStr(token);
}

// The stored password is read just for its beginning, which tells where the password is kept. What
// reaches the page is one of three fixed texts.
void WriteUserPassword(CRequestTagCall& call) {
  CUserAccount* user = call.ctx.GetCurrentUser();
  if (user == nullptr) return;
  const char* stored = user->GetPassword();
  if (stored != nullptr && StartsWithNoCase(stored, "$activedir$")) {
    call.out.Append(kActiveDirectoryText);
  } else if (stored != nullptr && StartsWithNoCase(stored, "$ldap$")) {
    call.out.Append(kLdapText);
  } else {
    call.out.Append(kWebPasswordPlaceholder);
  }
}

void WriteUserField(CRequestTagCall& call) {
  CUserAccount* user = call.ctx.GetCurrentUser();
  if (user == nullptr) return;
  CStr field;
  ParenthesisArgument(call.rest, field, nullptr);
  // Answered before GetField is called, so the password cannot be shown through this tag, with or
  // without the "raw" option.
  if (strcmp(field.GetTextOrEmpty(), kPasswordField) == 0) {
    call.out.Append(kWebPasswordPlaceholder);
    return;
  }
  const char* stored = user->GetField(field.GetTextOrEmpty());
  if (stored == nullptr) return;
  CStr value(stored);
  // Undoes the QuoteEscape with which ApplyUserFieldVariable stores a plain field. The alias field
  // is then wrapped, before "raw" is looked at, so both kinds of output get the same lines.
  value.UnquoteUnescape();
  if (strcmp(field.GetTextOrEmpty(), kAliasField) == 0)
    value.WrapLinesCrlf(kAliasLineWidth, " \r\n\t,");
  std::unique_ptr<CSZList> options = ParseTokenOptions(call.token);
  if (options != nullptr && options->FindNoCase("raw") >= 0) {
    call.out.AppendCStr(value);
    return;
  }
  // A field holds what the page's form posted: its charset's bytes, and what that lacks
  // as character references. Shown as the characters they stand for, so that text in any
  // script comes back into the form as it was typed, and posts back the same.
  const char* pageCharset = call.area.GetCharsetName();
  // Without a charset name there is nothing to decode by, so the stored bytes are escaped as they
  // are.
  if (pageCharset == nullptr || *pageCharset == 0) {
    AppendHtmlValue(value.GetTextOrEmpty(), call.out);
    return;
  }
  CStr text;
  // Decoding has to come before escaping. A stored "&#20013;" first becomes its character and is
  // then written in the page's charset, as a reference again where the page cannot hold it.
  // Escaped first, its "&" could show as text.
  DecodePostedText(value.GetTextOrEmpty(), pageCharset, text);
  AppendHtmlInPageCharset(text.GetTextOrEmpty(), pageCharset, call.out);
}

void WriteUserToggle(CRequestTagCall& call) {
  CUserAccount* user = call.ctx.GetCurrentUser();
  if (user == nullptr) return;
  CStr field;
  ParenthesisArgument(call.rest, field, nullptr);
  std::unique_ptr<CSZList> options = ParseTokenOptions(call.token);
  // Exactly three options are needed, or the tag writes nothing. The second is written when the
  // field is true and the third when it is false; the first is not written.
  if (options == nullptr || options->GetCount() != 3) return;
  call.out.Append(options->GetAt(user->GetFieldBool(field.GetTextOrEmpty()) ? 1 : 2));
}

void WriteUserSelect(CRequestTagCall& call) {
  CUserAccount* user = call.ctx.GetCurrentUser();
  if (user == nullptr) return;
  CStr field;
  const char* rest = nullptr;
  ParenthesisArgument(call.rest, field, &rest);
  const CStr list = ListArgument(rest);
  std::unique_ptr<CSZList> choices;
  // Just the beginning is compared, so a "]" left by ListArgument does no harm. The choices are
  // then the server's styles, and an area without a server gives an empty select.
  if (strncmp(list.GetTextOrEmpty(), kStylesOption, sizeof kStylesOption - 1) == 0) {
    choices = std::make_unique<CSZList>();
    if (CHTTPInterface* server = call.area.GetServer()) choices->AddAll(&server->GetStyles());
  } else {
    choices = list.Tokenize(",]", 8, "\"", true, false, false);
  }
  const char* current = user->GetField(field.GetTextOrEmpty());
  const CStr value(current != nullptr ? current : "");
  CStr& out = call.out;
  // The name is the plain-field prefix and the field, so ApplyUserFieldVariable stores the choice
  // when the form is posted.
  out.Append("<select name=setusrfield");
  out.AppendCStr(field);
  out.Append(">\r\n");
  for (int32_t i = 0; choices != nullptr && i < choices->GetCount(); ++i) {
    const char* choice = choices->GetAt(i);
    // A leading "!" marks the default and is not shown. It counts only while the field is empty:
    // with "red" and "!blue", an empty field selects blue and a field reading "RED" selects red. A
    // value that matches no choice selects none.
    const bool isDefault = choice[0] == '!';
    const char* text = isDefault ? choice + 1 : choice;
    const bool selected =
        value.IsNotEmpty() ? CompareTextNoCase(text, value.GetTextOrEmpty()) == 0 : isDefault;
    WriteOption(text, selected, false, out);
  }
  out.Append("</select>\n");
}

void WriteUserList(CRequestTagCall& call) {
  CUserAccount* user = call.ctx.GetCurrentUser();
  if (user == nullptr) return;
  CStr field;
  const char* rest = nullptr;
  ParenthesisArgument(call.rest, field, &rest);
  std::unique_ptr<CSZList> attributes =
      ListArgument(rest).Tokenize("],", 4, nullptr, false, false, false);
  CStr& out = call.out;
  out.Append("<SELECT ");
  if (attributes != nullptr && attributes->GetCount() > 0) out.Append(attributes->GetAt(0));
  out.Append(" name=userdatalist");
  out.AppendCStr(field);
  out.Append(">\r\n");
  const CStr stored(user->GetField(field.GetTextOrEmpty()));
  std::unique_ptr<CSZList> values = stored.Tokenize(",", 16, nullptr, false, false, false);
  if (values != nullptr) {
    // Values are trimmed and empty ones dropped as ReadListField does, so a posted choice equals
    // the value it should remove. Sorting works on this copy and leaves the stored order alone.
    CSZList trimmed;
    for (int32_t i = 0; i < values->GetCount(); ++i) {
      CStr value(values->GetAt(i));
      value.Trim();
      if (value.IsNotEmpty()) trimmed.Add(value.GetTextOrEmpty());
    }
    trimmed.Sort(false);
    for (int32_t i = 0; i < trimmed.GetCount(); ++i)
      WriteOption(trimmed.GetAt(i), false, true, out);
  }
  out.Append("</SELECT>");
}

void WriteUserDatePicker(CRequestTagCall& call) {
  CUserAccount* user = call.ctx.GetCurrentUser();
  if (user == nullptr) return;
  CStr first;
  ParenthesisArgument(call.rest, first, nullptr);
  // Today is the starting date and stays when the tag names no user field or the field holds no
  // valid date.
  const CCalDateTime today = CalNow(1);
  int32_t day = today.day;
  int32_t month = today.month;
  int32_t year = today.year;
  if (StartsWithNoCase(first.GetTextOrEmpty(), kDateFieldPrefix)) {
    // The field's name begins behind the prefix: sizeof counts the closing zero, so 12 less 1
    // skips the 11 characters and "setuserdateborn" reads "born".
    const char* stored = user->GetField(first.GetTextOrEmpty() + sizeof kDateFieldPrefix - 1);
    int32_t storedDay = 0;
    int32_t storedMonth = 0;
    int32_t storedYear = 0;
    // Parsed into variables of their own and taken over together, so a refused date cannot mix its
    // month with today's year.
    if (ParseStoredDate(stored, storedDay, storedMonth, storedYear)) {
      day = storedDay;
      month = storedMonth;
      year = storedYear;
    }
  }
  WriteDatePickerTable("user", day, month, year, call.page, call.tokenIndex, call.out);
}

void WriteStyle(CRequestTagCall& call) {
  CStr& out = call.out;
  out.Append(
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, "
      "maximum-scale=1\"/>\n");
  CUserAccount* user = call.ctx.GetCurrentUser();
  CStr style(user != nullptr ? user->GetField(kStyleField) : nullptr);
  if (style.IsNotEmpty()) {
    // Lowercased so that the link has one spelling however the style was stored: "Blue" links to
    // css/blue.css. The casts keep bytes above 127 from reaching AsciiToLower as negative numbers.
    for (int32_t i = 0; i < style.GetLength(); ++i) {
      style.GetData()[i] =
          static_cast<char>(AsciiToLower(static_cast<unsigned char>(style.GetData()[i])));
    }
    out.Append("<link type=\"text/css\" rel=\"stylesheet\" href=\"css/");
    AppendUrlValue(style.GetTextOrEmpty(), out);
    out.Append(".css\" media=\"screen\"/>");
  } else {
    // Used when there is no user as well as when the user has chosen no style, so the page is
    // never without a style sheet link.
    out.Append(
        "<link type=\"text/css\"  rel=\"stylesheet\" href=\"css/default.css\" media=\"screen\"/>");
  }
}
