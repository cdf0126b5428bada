-- Many renders in one process, a third of them failing on purpose (bad arguments, missing files,
-- memory refused), with every kind of success between them (text with a fallback face, image from
-- a bitmap and from a file, through the spool). Afterwards open descriptors, temporary files, pixel
-- memory and Lua memory are where they were after the warm-up, and resident memory has grown by no
-- more than the allocator's slack. Arguments: the number of renders (default 10000), and "skip" to
-- leave resident memory unchecked (under a sanitizer, whose quarantine holds freed memory).
assert(package.loadlib(assert(os.getenv("QEL_FAULT_SHIM"), "QEL_FAULT_SHIM is not set"), "luaopen_fault"))()
local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local temporary = assert(os.getenv("TMPDIR"), "TMPDIR is not set")
local renders = tonumber(arg[1] or "10000")
local check_resident = arg[2] ~= "skip"

local status
function CallBack(value) status = value end

local function resident_bytes()
  local statm = assert(io.open("/proc/self/statm"))
  local _, resident = statm:read("*n", "*n")
  statm:close()
  return resident * 4096
end

local page = LBitmap.new(160, 90, 0x204080, 96)
local logo = LBitmap.new(30, 20, 0xC08020, 96, LBitmap.Bgra32)
local logo_file = source_dir .. "/tests/support/fixtures/alpha_logo.png"
-- The spooled renders' page spans several chunks of the budget's accounting, so that a limit can
-- hold some of its rows beside a band and not all.
local spool_page = LBitmap.new(480, 200, 0x204080, 96)
local spool_page_bytes = spool_page:stride() * spool_page:height()
local text = { "SW", "Soak Ω 漢字" }
local face, size = { "SF", "DejaVu Sans" }, { "SZ", 14 }

local function expect_result(result, what)
  assert(result and status == "Watermark:OK", what .. ": no result (" .. tostring(status) .. ")")
end

local function expect_failure(result, what)
  assert(result == nil and status == "Watermark:FAIL", what .. ": " .. tostring(result) .. " " .. tostring(status))
end

-- The kinds of call, taken in turn; every third one fails.
local kinds = {
  function() expect_result(Watermark({ "IM", page }, text, face, size, { "AS", 2 }, { "AV", 30 }), "text") end,
  function() expect_result(Watermark({ "IM", page }, { "WI", logo }, { "AL", 0.5 }), "image bitmap") end,
  function()  -- a watermark file that is missing is skipped: the result is the page
    expect_result(Watermark({ "IM", page }, { "WF", temporary .. "/missing-logo.png" }, text, face, size), "missing image")
  end,
  function()  -- bad arguments: a value of the wrong type raises, a text without a face fails
    local ok, message = pcall(Watermark, { "IM", page }, { "SZ", "large" }, text, face)
    assert(not ok and tostring(message):find("bad argument", 1, true), "bad argument: " .. tostring(message))
    expect_failure(Watermark({ "IM", page }, text, size), "text without a face")
  end,
  function() expect_result(Watermark({ "IM", page }, { "WF", logo_file }, text, face, size), "image file") end,
  function()  -- through the spool
    collectgarbage("collect")
    qel.memory.set_limit(qel.memory.in_use() + math.floor(spool_page_bytes * 1.4))
    fault.io(temporary)
    local result = Watermark({ "IM", spool_page }, text, face, size, { "WI", logo })
    local calls = fault.stop_io()
    qel.memory.set_limit(0)
    expect_result(result, "spooled")
    assert(calls.write > 0 and calls.read > 0, "the spooled render did not go through the spool")
  end,
  function()  -- missing files: the page cannot be loaded, so the call has no page to draw on
    local missing, message = LBitmap.load(temporary .. "/missing.png")
    assert(missing == nil and message, "a missing page loaded")
    local ok, raised = pcall(Watermark, { "IM", missing }, text, face, size)
    assert(not ok and tostring(raised):find("bad argument", 1, true), "missing page: " .. tostring(raised))
  end,
  function() expect_result(Watermark({ "IM", page }, text, face, size, { "FS", 3 }, { "NC", 0xFF0000 }), "styled") end,
  function() expect_result(Watermark({ "IM", page }, { "SW", "縦 text" }, { "SF", "@DejaVu Sans" }, size), "vertical") end,
  function() expect_result(Watermark({ "IM", page }, { "SW", "two\nlines" }, face, size, { "AS", 1 }), "two lines") end,
  function()  -- a parameter table with one entry raises
    local ok = pcall(Watermark, { "IM", page }, { "SW" })
    assert(not ok, "a parameter without a value was accepted")
  end,
  function()  -- memory refused
    collectgarbage("collect")
    qel.memory.set_limit(qel.memory.in_use() + 1024)
    local result = Watermark({ "IM", page }, text, face, size)
    qel.memory.set_limit(0)
    expect_failure(result, "memory refused")
  end,
}

local function render(i)
  status = nil
  kinds[(i - 1) % #kinds + 1]()
  if i % 50 == 0 then collectgarbage("step") end
end

-- Warm-up: the font, shaping and decoded-file caches fill, the allocator reaches its working size.
local warm_up = math.min(500, math.max(#kinds * 5, math.floor(renders / 10)))
for i = 1, warm_up do render(i) end
collectgarbage("collect")
collectgarbage("collect")
local descriptors = fault.open_descriptors()
local files = fault.files(temporary)
local pixels = qel.memory.in_use()
local lua_kilobytes = collectgarbage("count")
local resident = resident_bytes()

for i = warm_up + 1, warm_up + renders do render(i) end

collectgarbage("collect")
collectgarbage("collect")
local grown = resident_bytes() - resident
print(("soak: %d renders (%d failing on purpose); descriptors %d -> %d, temporary files %d -> %d, pixel memory %d -> %d, "
       .. "Lua memory %.0f -> %.0f KiB, resident memory %+d KiB")
      :format(renders, math.floor(renders / 3), descriptors, fault.open_descriptors(), files, fault.files(temporary),
              pixels, qel.memory.in_use(), lua_kilobytes, collectgarbage("count"), math.floor(grown / 1024)))
assert(fault.open_descriptors() == descriptors, "descriptors were left open")
assert(fault.files(temporary) == files, "temporary files were left")
assert(qel.memory.in_use() == pixels, "pixel memory was not given back")
assert(collectgarbage("count") <= lua_kilobytes + 64, "Lua memory grew")
-- The C allocator keeps some freed memory for reuse; a leak of even 100 bytes a render would pass
-- this bound only for short runs, so the bound is tight for long ones.
local allowed = 2 * 1024 * 1024 + renders * 64
assert(not check_resident or grown <= allowed, ("resident memory grew by %d bytes (allowed %d)"):format(grown, allowed))
