-- The default CallBack records the last status; a script's own CallBack replaces it.
assert(qel.last_status() == nil)
CallBack("Probe:OK")
assert(qel.last_status() == "Probe:OK")
qel.clear_status()
assert(qel.last_status() == nil)

local page = LBitmap.new(8, 8, 0xFFFFFF)
-- Only a watermark file that does not exist: the call succeeds with a copy of the page.
local result = Watermark({ "IM", page }, { "WF", "/nonexistent/watermark.png" })
assert(result and result:width() == 8 and result:pixel(3, 3) == 255)
assert(qel.last_status() == "Watermark:OK", tostring(qel.last_status()))
-- Text without a face or size fails through the callback.
assert(Watermark({ "IM", page }, { "SW", "text" }) == nil)
assert(qel.last_status() == "Watermark:FAIL")

local seen = {}
CallBack = function(status) seen[#seen + 1] = status end
Watermark({ "IM", page }, { "WF", "/nonexistent/watermark.png" })
assert(#seen == 1 and seen[1] == "Watermark:OK")
assert(qel.last_status() == "Watermark:FAIL", "the replaced default no longer records")
print("engine_callback: ok")
