// ParseColourName: the colour of an HTML or CSS colour text, as mail and web pages write
// it ("#ff0000", "ff0000", "red").
//
// Interface: ParseColourName(text) -> 0xRRGGBB. Null gives 0; a text beginning with '#'
// gives the hexadecimal digits after it, one beginning with a digit its own hexadecimal
// digits; one of the 140 colour names, spelled exactly (lower case), its value; any other
// text its leading hexadecimal digits (0 when there are none). The names are the colour
// keywords of CSS level 3 without the seven "grey" spellings of the grey tones ("gray" is
// a name, "grey" is not and reads as 0).
//
// Security: the texts come from mail HTML. At most 8 hexadecimal digits are read and
// nothing past the text's terminating zero.
#ifndef SHARED_BASE_COLOURS_COLOUR_NAMES_H
#define SHARED_BASE_COLOURS_COLOUR_NAMES_H

#include <cstdint>

uint32_t ParseColourName(const char* text);

#endif  // SHARED_BASE_COLOURS_COLOUR_NAMES_H
