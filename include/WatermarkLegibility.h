// What keeps a text mark legible on a busy picture: an outline around the glyphs, a drop shadow, and
// the alignment and spacing of several lines. Optional parameters whose defaults draw the text as
// it is without them.
#pragma once

// How the lines of a text of several lines line up; Default leaves each at the start of its line.
enum class TextAlignment { Default, Left, Center, Right };

struct WatermarkLegibility {
  double strokeWidth = 0;       // "SK", pixels of outline around the glyphs; 0: none
  int strokeColour = 0;         // "SC", 0xRRGGBB
  bool shadow = false;          // true when any of the shadow keys is given
  double shadowX = 0;           // "HX", pixels to the right
  double shadowY = 0;           // "HY", pixels down
  double shadowBlur = 0;        // "HB", the blur's radius in pixels; 0: a sharp shadow
  int shadowColour = 0;         // "HC", 0xRRGGBB
  TextAlignment alignment = TextAlignment::Default;  // "TA"
  double lineSpacing = 0;       // "LS", a factor of the font's line height; 0: the font's own

  // True when the text is drawn with an outline or a shadow, composed before it meets the page.
  bool composes() const { return strokeWidth > 0 || shadow; }
  // True when any of the keys was given: the text is then drawn from its outlines, placed by its ink.
  bool any() const { return composes() || alignment != TextAlignment::Default || lineSpacing != 0; }
};
