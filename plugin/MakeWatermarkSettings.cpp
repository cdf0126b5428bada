// The angle from the two angle parameters, the texts through Utf8ToWide, the rest copied.
#include "plugin/MakeWatermarkSettings.h"

#include "plugin/Utf8ToWide.h"

void MakeWatermarkSettings(const WatermarkArgs& args, WatermarkSettings& settings) {
  float chosen = 0.0f;
  if (args.angleMode == 1) {
    chosen = 90.0f;
  } else if (args.angleMode == 2) {
    chosen = static_cast<float>(args.angle);
  }
  // Truncated toward zero; the one float past the int range saturates rather than overflows.
  settings.angle = chosen >= 2147483647.0f ? 2147483647 : static_cast<int>(chosen);
  settings.faceName = Utf8ToWide(args.faceName.c_str());
  settings.text = Utf8ToWide(args.text.c_str());
  settings.size = args.size;
  settings.colour = args.colour;
  settings.alpha = args.alpha;
  settings.style = args.style;
  settings.imagePath = Utf8ToWide(args.imageFile.c_str());
  settings.placement = args.placement;
  settings.legibility = args.legibility;
  if (args.pageBand.given) {
    settings.pageTop = args.pageBand.top;
    settings.pageWidth = args.pageBand.width;
    settings.pageHeight = args.pageBand.height;
  }
}
