-- qel.exe's image files through GDI+'s codecs: round trips with the resolution kept, an explicit
-- format over the extension, alpha through PNG, and failures as nil + message.
local tmp = assert(os.getenv("QEL_TEST_TMP"), "QEL_TEST_TMP is not set")

local function worst_difference(a, b)
  assert(a:width() == b:width() and a:height() == b:height(), "sizes differ")
  local worst = 0
  for y = 0, a:height() - 1 do
    for x = 0, a:width() - 1 do
      local p, q = { a:pixel(x, y) }, { b:pixel(x, y) }
      for i = 1, 3 do worst = math.max(worst, math.abs(p[i] - q[i])) end
    end
  end
  return worst
end

-- A picture whose pixels all differ, so that a flipped or shifted read shows (JPEG blurs it a little).
local fixture = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set") .. "/tests/support/fixtures/alpha_logo.png"
-- Drawn opaque over a page of the same size at 150 dpi, it takes the page's resolution.
local logo = assert(assert(LBitmap.load(fixture)):to24())
local source = assert(Watermark({ "IM", LBitmap.new(logo:width(), logo:height(), 0, 150) }, { "WI", logo }))
for _, case in ipairs({ { "png", 0 }, { "bmp", 0 }, { "tif", 0 }, { "jpg", 40, { quality = 95 } } }) do
  local path = tmp .. "/gdiplus_files." .. case[1]
  assert(source:save(path, case[3]))
  local back = assert(LBitmap.load(path))
  local worst = worst_difference(source, back)
  assert(worst <= case[2], case[1] .. ": pixels differ by " .. worst)
  assert(back:resolution() == 150, case[1] .. ": resolution " .. back:resolution())
  os.remove(path)
end

-- An explicit format wins over the extension.
local named = tmp .. "/gdiplus_files_named.png"
assert(source:save(named, { format = "jpeg" }))
local f = assert(io.open(named, "rb"))
assert(f:read(3) == "\255\216\255", "not a JPEG")
f:close()
os.remove(named)

-- Alpha survives a PNG round trip and loads as Bgra32.
local argb = LBitmap.new(4, 4, 0x808080, 96, LBitmap.Bgra32)
local alpha_path = tmp .. "/gdiplus_files_alpha.png"
assert(argb:save(alpha_path))
local back = assert(LBitmap.load(alpha_path))
assert(back:format() == LBitmap.Bgra32 and select(4, back:pixel(3, 3)) == 255, "alpha lost")
os.remove(alpha_path)

-- Failures are nil and a message.
local junk_path = tmp .. "/gdiplus_files_junk.png"
local junk = assert(io.open(junk_path, "wb"))
junk:write("not an image")
junk:close()
for i, case in ipairs({
  { function() return LBitmap.load(tmp .. "/gdiplus_files_missing.png") end, "no such file" },
  { function() return LBitmap.load(junk_path) end, "" },
  { function() return source:save(tmp .. "/gdiplus_files.webp") end, "format" },
  { function() return source:save(tmp .. "/no/such/folder/page.png") end, "written" },
}) do
  local value, message = case[1]()
  assert(value == nil and type(message) == "string" and message:find(case[2]),
    "case " .. i .. ": " .. tostring(value) .. ", " .. tostring(message))
end
os.remove(junk_path)
print("gdiplus_files: ok")
