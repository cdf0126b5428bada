-- Draws a translucent logo, centred, from a bitmap (WI) or straight from a file (WF).
--   qel run examples/watermark_image.lua [INPUT [LOGO [OUTPUT]]]
local input = arg[1] or "samples/page.png"
local logo_file = arg[2] or "samples/logo.png"
local output = arg[3] or "out/page-logo.png"

local page = assert(LBitmap.load(input)):to24()
local logo = assert(LBitmap.load(logo_file))   -- keeps its alpha: 32-bit

-- WI, a bitmap, takes precedence over WF, a file name.
local result = Watermark({ "IM", page }, { "WI", logo }, { "AL", 0.7 })
assert(result, "the watermark was not drawn: " .. tostring(qel.last_status()))
assert(result:save(output))

-- The same from the file: a file that cannot be read is skipped (the page comes back unchanged).
local from_file = assert(Watermark({ "IM", page }, { "WF", logo_file }, { "AL", 0.7 }))
local r1, g1, b1 = result:pixel(math.floor(result:width() / 2), math.floor(result:height() / 2))
local r2, g2, b2 = from_file:pixel(math.floor(from_file:width() / 2), math.floor(from_file:height() / 2))
print(string.format("wrote %s; centre pixel %d,%d,%d (from the file: %d,%d,%d)", output, r1, g1, b1, r2, g2, b2))
