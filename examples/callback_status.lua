-- Replaces the default CallBack to count outcomes, and shows the calls that fail and why.
--   qel run examples/callback_status.lua
local seen = {}
function CallBack(status)   -- called by the plug-in as CallBack('Watermark:OK') or (':FAIL')
  seen[#seen + 1] = status
end

local page = LBitmap.new(320, 200, 0x336699, 96)

-- Succeeds: a logo file that does not exist is skipped, so the result is a copy of the page.
local copy = Watermark({ "IM", page }, { "WF", "no-such-logo.png" })
-- Fails with ':FAIL': a text needs a face (SF) and a size (SZ).
local none = Watermark({ "IM", page }, { "SW", "text without a face" })
-- Nothing to draw: returns nothing and calls no CallBack at all.
local nothing = Watermark({ "IM", page })
-- A 32-bit page is not accepted: ':FAIL'.
local argb = LBitmap.new(8, 8, 0, 96, LBitmap.Bgra32)
local refused = Watermark({ "IM", argb }, { "WF", "no-such-logo.png" })

assert(copy and copy:width() == 320 and none == nil and nothing == nil and refused == nil)
print(table.concat(seen, ", "))
assert(table.concat(seen, ",") == "Watermark:OK,Watermark:FAIL,Watermark:FAIL")
