-- The bitmaps of IM and WI stay alive for the whole call even when nothing but their argument table
-- refers to them: with the collector running all the time, a later argument's read would otherwise
-- free them while the call still draws from them.
local statuses = {}
function CallBack(status) statuses[#statuses + 1] = status end

collectgarbage("setpause", 0)
collectgarbage("setstepmul", 100000)

for i = 1, 50 do
  local result = Watermark({ "SW", 12345.5 }, { "SF", "DejaVu Sans" }, { "SZ", 20 }, { "OF", 1.5 }, { "OF", 2.5 },
                           { "OF", 3.5 }, { "IM", LBitmap.new(300, 200, 0x112233) })
  assert(result ~= nil, "call " .. i .. " failed: " .. tostring(statuses[#statuses]))
  assert(result:width() == 300 and result:height() == 200, "call " .. i .. ": wrong geometry")
end

-- The watermark bitmap likewise: the image drawn is the one passed, centred on the page.
for i = 1, 20 do
  local result = Watermark({ "WI", LBitmap.new(10, 10, 0xFF0000) }, { "OF", 1.5 }, { "OF", 2.5 },
                           { "IM", LBitmap.new(30, 30, 0x000000) })
  assert(result ~= nil, "image call " .. i .. " failed")
  local r, g, b = result:pixel(15, 15)
  assert(r == 255 and g == 0 and b == 0, string.format("image call %d: centre is %d,%d,%d", i, r, g, b))
  local r0, g0, b0 = result:pixel(0, 0)
  assert(r0 == 0 and g0 == 0 and b0 == 0, "image call " .. i .. ": corner changed")
end

for i, status in ipairs(statuses) do assert(status == "Watermark:OK", i .. ": " .. status) end
print("collected arguments: ok")
