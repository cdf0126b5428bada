-- The image service's handlers, in nginx's workers: GET /wm/{signature}/{items}/{path} for a file
-- under the served root, POST /watermark?text=... for the image in the body. qel.so checks the
-- signature, the path and the items and draws the mark; errors are answered as small JSON bodies.
local qel = require "qel"

local service = {}
local settings = {}

local function number_setting(name, fallback)
  local value = os.getenv(name)
  if value == nil or value == "" then return fallback end
  local number = tonumber(value)
  if not number or number <= 0 then error(name .. ": '" .. value .. "' is not a positive number") end
  return number
end

local function folders(list, fallback)
  local found = {}
  for folder in (list or ""):gmatch("[^:]+") do found[#found + 1] = folder end
  if #found == 0 then found[1] = fallback end
  return found
end

-- Runs in the master before the workers start: a missing or bad key stops nginx from starting.
function service.init()
  settings.root = os.getenv("QEL_SERVE_ROOT")
  if not settings.root or settings.root == "" then error("QEL_SERVE_ROOT is not set") end
  local key_file = os.getenv("QEL_SERVE_KEY_FILE")
  if key_file and key_file ~= "" then
    local file, reason = io.open(key_file, "rb")
    if not file then error("QEL_SERVE_KEY_FILE: " .. reason) end
    local text = file:read("*a")
    file:close()
    local key, message = qel.key_from_hex(text)
    if not key then error("QEL_SERVE_KEY_FILE: " .. message) end
    settings.key = key
  elseif os.getenv("QEL_SERVE_UNSIGNED") ~= "1" then
    error("no key: set QEL_SERVE_KEY_FILE to a file holding the key in hex, or QEL_SERVE_UNSIGNED=1 for local trials")
  end
  local serve_dir = os.getenv("QEL_SERVE_DIR")
  if serve_dir and serve_dir ~= "" then settings.scratch = serve_dir .. "/scratch" end
  settings.images = folders(os.getenv("QEL_SERVE_IMAGES"), settings.root)
  settings.fonts = folders(os.getenv("QEL_SERVE_FONTS"), "/usr/share/fonts")
  settings.cache_control = os.getenv("QEL_SERVE_CACHE_CONTROL") or "public, max-age=86400"
  settings.limits = {
    max_pixels = number_setting("QEL_SERVE_MAX_PIXELS", 50000000),
    max_text = number_setting("QEL_SERVE_MAX_TEXT", 256),
    max_em = number_setting("QEL_SERVE_MAX_EM", 2000),
    max_tiles = number_setting("QEL_SERVE_MAX_TILES", 2000),
  }
  settings.memory = number_setting("QEL_SERVE_MEMORY", nil)
end

-- With QEL_SERVE_MEMORY each worker's pixel memory is held to that budget, and a request over it
-- is answered 503. Without it a request's pixels are bounded by QEL_SERVE_MAX_PIXELS. Either way the
-- page-sized mappings are kept for the next request (under a budget, counted on it).
function service.init_worker()
  if settings.memory then qel.memory.set_limit(settings.memory) end
end

local function json_string(text)
  return '"' .. tostring(text):gsub('[%c"\\]', function(c) return string.format("\\u%04x", c:byte()) end) .. '"'
end

local function refuse(status, message)
  ngx.status = status
  ngx.header["Content-Type"] = "application/json"
  ngx.header["Cache-Control"] = "no-store"
  ngx.say('{"status":', status, ',"error":', json_string(message), '}')
  return ngx.exit(status)
end

local function render(request)
  request.root = settings.root
  request.image_folders = settings.images
  request.font_folders = settings.fonts
  request.scratch = settings.scratch
  for name, value in pairs(settings.limits) do request[name] = value end
  ngx.update_time()
  local started = ngx.now()
  local ok, body, second, third = pcall(qel.render, request)
  ngx.update_time()
  ngx.var.qel_render_ms = string.format("%.1f", (ngx.now() - started) * 1000)
  if not ok then
    ngx.log(ngx.ERR, "qel.render raised: ", body)
    return refuse(500, "the page could not be drawn")
  end
  if not body then return refuse(second, third) end
  if ngx.var.http_if_none_match == third then
    ngx.header["ETag"] = third
    ngx.header["Cache-Control"] = settings.cache_control
    return ngx.exit(ngx.HTTP_NOT_MODIFIED)
  end
  ngx.header["Content-Type"] = second
  ngx.header["Content-Length"] = #body
  ngx.header["ETag"] = third
  ngx.header["Cache-Control"] = settings.cache_control
  ngx.print(body)
  return ngx.exit(ngx.HTTP_OK)
end

-- GET /wm/{signature}/{items}/{path}: the signature is over the rest of the path as sent.
function service.serve_signed()
  if ngx.req.get_method() ~= "GET" and ngx.req.get_method() ~= "HEAD" then
    return refuse(405, "use GET")
  end
  local raw = ngx.var.request_uri:gsub("%?.*$", "")
  local signature, rest = raw:match("^/wm/([^/]+)(/.*)$")
  if not signature then return refuse(403, "missing signature: the address is /wm/{signature}/{items}/{path}") end
  if settings.key and not qel.signature_matches(settings.key, rest, signature) then
    return refuse(403, "wrong signature")
  end
  local items, path = rest:match("^/([^/]+)/(.+)$")
  if not items then return refuse(400, "the address is /wm/{signature}/{items}/{path}") end
  -- In a path a "+" is itself, not a space.
  local function decoded(text) return ngx.unescape_uri((text:gsub("%+", "%%2B"))) end
  return render({ items = decoded(items), path = decoded(path) })
end

-- POST /watermark?text=...: the mark's items as query arguments, the image as the body.
function service.serve_posted()
  if ngx.req.get_method() ~= "POST" then return refuse(405, "use POST with the image as the body") end
  ngx.req.read_body()
  local body = ngx.req.get_body_data()
  if not body then
    local name = ngx.req.get_body_file()
    if name then
      local file = io.open(name, "rb")
      if file then
        body = file:read("*a")
        file:close()
      end
    end
  end
  if not body or #body == 0 then return refuse(400, "no image in the body") end
  local arguments, truncated = ngx.req.get_uri_args(64)
  if truncated == "truncated" then return refuse(400, "too many query arguments") end
  return render({ body = body, items = arguments })
end

return service
