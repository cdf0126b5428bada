-- Run with the address space limited (ulimit -v): a 10 MB text cannot be laid out in what is left,
-- and the call must end as a failure the script is told of, not as an exception that ends qel.
local statuses = {}
function CallBack(status) statuses[#statuses + 1] = status end

local page = LBitmap.new(400, 300, 0xFFFFFF)
local text = string.rep("A", 10 * 1024 * 1024)
local result = Watermark({ "IM", page }, { "SW", text }, { "SF", "DejaVu Sans" }, { "SZ", 20 })
assert(result == nil, "a 10 MB text was drawn in the limited address space")
assert(#statuses == 1 and statuses[1] == "Watermark:FAIL", "callbacks: " .. table.concat(statuses, ","))

-- The state is still usable afterwards.
text = nil
collectgarbage("collect")
local small = Watermark({ "IM", page }, { "SW", "ok" }, { "SF", "DejaVu Sans" }, { "SZ", 20 })
assert(small ~= nil and statuses[2] == "Watermark:OK", "a small text after the failure")
print("huge text: ok")
