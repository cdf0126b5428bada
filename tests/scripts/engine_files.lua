-- LBitmap.load and bitmap:save: every format round trip, resolution kept, failures as nil + message.

local tmp = assert(os.getenv("QEL_TEST_TMP"), "QEL_TEST_TMP is not set") .. "/engine_files"
os.execute("rm -rf '" .. tmp .. "' && mkdir -p '" .. tmp .. "'")

local function same_pixels(a, b, tolerance)
  assert(a:width() == b:width() and a:height() == b:height(), "sizes differ")
  local worst = 0
  for y = 0, a:height() - 1 do
    for x = 0, a:width() - 1 do
      local p = { a:pixel(x, y) }
      local q = { b:pixel(x, y) }
      for i = 1, 3 do worst = math.max(worst, math.abs(p[i] - q[i])) end
    end
  end
  return worst <= tolerance, worst
end

-- Lossless formats give back exactly what was saved; JPEG and GIF come close on flat colour.
local source = LBitmap.new(7, 5, 0x3366CC, 150)
local cases = {
  { "png", 0 }, { "tif", 0 }, { "bmp", 0 }, { "webp", 0, { lossless = true, quality = 100 } },
  { "jpg", 4 }, { "gif", 8 },
}
for _, case in ipairs(cases) do
  local path = tmp .. "/page." .. case[1]
  assert(source:save(path, case[3]))
  local back = assert(LBitmap.load(path))
  local ok, worst = same_pixels(source, back, case[2])
  assert(ok, case[1] .. ": pixels differ by " .. worst)
  -- GIF and WebP have no field for the resolution.
  if case[1] ~= "gif" and case[1] ~= "webp" then
    assert(back:resolution() == 150, case[1] .. ": resolution " .. back:resolution())
  end
end

-- An explicit format wins over the extension.
assert(source:save(tmp .. "/named.png", { format = "jpeg", quality = 90 }))
local f = assert(io.open(tmp .. "/named.png", "rb"))
assert(f:read(3) == "\255\216\255", "not a JPEG")
f:close()

-- Alpha survives a PNG round trip.
local argb = LBitmap.new(4, 4, 0x808080, 96, LBitmap.Bgra32)
assert(argb:save(tmp .. "/alpha.png"))
local back = assert(LBitmap.load(tmp .. "/alpha.png"))
assert(back:format() == LBitmap.Bgra32 and select(4, back:pixel(3, 3)) == 255)
local flat = assert(back:to24())
assert(flat:format() == 3 and flat:pixel(1, 1) == 0x80)

-- Failures are nil and a message, like io.open; nothing is left behind.
local cases_failing = {
  { function() return LBitmap.load(tmp .. "/missing.png") end, "no such file" },
  { function() return LBitmap.load(tmp) end, "" },
  { function()
      local junk = assert(io.open(tmp .. "/junk.png", "wb")); junk:write("not an image"); junk:close()
      return LBitmap.load(tmp .. "/junk.png")
    end, "" },
  { function() return source:save(tmp .. "/page.unknown") end, "format" },
  { function() return source:save(tmp .. "/no/such/folder/page.png") end, "" },
}
for i, case in ipairs(cases_failing) do
  local value, message = case[1]()
  assert(value == nil and type(message) == "string" and message:find(case[2]),
    "case " .. i .. ": " .. tostring(value) .. ", " .. tostring(message))
end
for name in io.popen("ls -A '" .. tmp .. "'"):lines() do
  assert(not name:find("qel%-"), "temporary file left: " .. name)
end

-- Bad save options raise.
assert(not pcall(source.save, source, tmp .. "/x.jpg", { quality = 0 }))
assert(not pcall(source.save, source, tmp .. "/x.jpg", { format = "tga" }))

os.execute("rm -rf '" .. tmp .. "'")
print("engine_files: ok")
