-- Draws a diagonal text watermark on a page, the way a script calls the plug-in.
--   qel run examples/watermark_text.lua [INPUT [OUTPUT [TEXT]]]
local input = arg[1] or "samples/page.png"
local output = arg[2] or "out/page-text.png"
local text = arg[3] or "CONFIDENTIAL"

local page = assert(LBitmap.load(input))
-- The plug-in draws on 24-bit pages; to24() drops an alpha channel if the file has one.
if page:format() ~= LBitmap.Bgr24 then page = assert(page:to24()) end

-- One table per parameter: its name, then its value.
local result = Watermark(
  { "IM", page },            -- the page
  { "SW", text },            -- the text ...
  { "SF", "DejaVu Sans" },   -- ... its face,
  { "SZ", 36 },              -- size in points (scaled by the page's resolution),
  { "FS", 1 },               -- style: 0 regular, 1 bold, 2 italic, 3 both,
  { "NC", 0xFFFFFF },        -- colour 0xRRGGBB,
  { "AL", 0.5 },             -- opacity, 0 to 1,
  { "AS", 2 }, { "AV", -30 } -- and angle: AS 2 turns by AV degrees (clockwise on the page)
)
-- The default CallBack keeps the last status: "Watermark:OK" or "Watermark:FAIL".
assert(result, "the watermark was not drawn: " .. tostring(qel.last_status()))
-- metadata = page: the output keeps the input's EXIF, ICC profile and XMP.
assert(result:save(output, { metadata = page }))
print("wrote " .. output .. " (" .. result:width() .. "x" .. result:height() .. ", " .. result:resolution() .. " dpi)")
