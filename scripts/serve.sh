#!/usr/bin/env bash
# Starts the image service in the foreground: nginx with serve/nginx.conf.in filled in, its Lua
# handlers (serve/qel_service.lua) and qel.so in the workers. Ctrl-C (or SIGTERM to nginx.pid) stops it.
#
#   QEL_SERVE_ROOT      the folder whose images are served (required)
#   QEL_SERVE_KEY_FILE  the signing key, in hex (at least 16 bytes); without one the service refuses
#                       to start unless QEL_SERVE_UNSIGNED=1 (local trials: signatures are not checked)
#   QEL_SERVE_PORT      the port, default 8080
#   QEL_SERVE_LISTEN    the address, default 127.0.0.1 (0.0.0.0 in a container behind a load balancer)
#   QEL_SERVE_DIR       its configuration, logs, temporary files and nginx.pid, default out/serve
#   QEL_SERVE_POST=1    also answer POST /watermark with the image as the body
#   QEL_SERVE_WORKERS   worker processes, default auto (one a core)
#   QEL_SERVE_MAX_BODY  nginx's client_max_body_size, default 50m
#   and, read by the handlers: QEL_SERVE_IMAGES and QEL_SERVE_FONTS (colon-separated folders that
#   image= and font= may name files under; default the root and /usr/share/fonts),
#   QEL_SERVE_CACHE_CONTROL, QEL_SERVE_MAX_PIXELS, QEL_SERVE_MAX_TEXT, QEL_SERVE_MAX_EM,
#   QEL_SERVE_MAX_TILES, QEL_SERVE_MEMORY (bytes of pixels a worker may hold).
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
  echo "serve.sh: $*" >&2
  exit 2
}
# Values go into nginx's configuration: nothing that could end a directive or open a block.
plain() {
  [[ $2 =~ ^[A-Za-z0-9_./:@%+,=-]+$ ]] || fail "$1: '$2' holds a character the configuration cannot take"
}

port=${QEL_SERVE_PORT:-8080}
[[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || fail "QEL_SERVE_PORT: '$port' is not a port number"
listen=${QEL_SERVE_LISTEN:-127.0.0.1}
[[ $listen =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ || $listen == "[::]" ]] || fail "QEL_SERVE_LISTEN: '$listen' is not an IPv4 address or [::]"
[[ -n ${QEL_SERVE_ROOT:-} ]] || fail "QEL_SERVE_ROOT: give the folder whose images are served"
[[ -d $QEL_SERVE_ROOT ]] || fail "QEL_SERVE_ROOT: $QEL_SERVE_ROOT is not a folder"
if [[ -n ${QEL_SERVE_KEY_FILE:-} ]]; then
  [[ -r $QEL_SERVE_KEY_FILE ]] || fail "QEL_SERVE_KEY_FILE: cannot read $QEL_SERVE_KEY_FILE"
elif [[ ${QEL_SERVE_UNSIGNED:-} != 1 ]]; then
  fail "no key: set QEL_SERVE_KEY_FILE to a file holding the key in hex (e.g. made by 'openssl rand -hex 32'), or QEL_SERVE_UNSIGNED=1 for local trials"
fi
workers=${QEL_SERVE_WORKERS:-auto}
[[ $workers == auto || $workers =~ ^[0-9]+$ ]] || fail "QEL_SERVE_WORKERS: '$workers' is not a number or auto"
max_body=${QEL_SERVE_MAX_BODY:-50m}
[[ $max_body =~ ^[0-9]+[kKmMgG]?$ ]] || fail "QEL_SERVE_MAX_BODY: '$max_body' is not a size such as 50m"

dir=${QEL_SERVE_DIR:-$source_dir/out/serve}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# qel.so: QEL_LUA_CPATH, else the build's, else the installed one.
cpath=${QEL_LUA_CPATH:-}
if [[ -z $cpath ]]; then
  for candidate in "$source_dir/build/bin" /usr/lib/x86_64-linux-gnu/lua/5.1 /usr/local/lib/lua/5.1 /usr/lib/lua/5.1; do
    if [[ -f $candidate/qel.so ]]; then
      cpath=$candidate
      break
    fi
  done
fi
[[ -n $cpath && -f $cpath/qel.so ]] || fail "qel.so not found: build it (scripts/build.sh) or set QEL_LUA_CPATH to its folder"
modules=${QEL_NGINX_MODULES:-/usr/lib/nginx/modules}
[[ -f $modules/ngx_http_lua_module.so ]] || fail "nginx's Lua module is missing: install nginx-light and libnginx-mod-http-lua"
for value in "$dir" "$cpath" "$modules" "$source_dir/serve"; do plain "a path" "$value"; done

# As root, the workers run as nobody: the served files must be readable by all.
# Pages drawn band by band go through files here on their way to the answer.
mkdir -p "$dir/scratch"
chmod 700 "$dir/scratch"
user_line=""
if [[ $(id -u) == 0 ]]; then
  user_line="user nobody nogroup;"
  chmod 755 "$dir"
  chown nobody:nogroup "$dir/scratch"
fi
post_location=""
if [[ ${QEL_SERVE_POST:-} == 1 ]]; then
  post_location='    location = /watermark {
      content_by_lua_block { require("qel_service").serve_posted() }
    }'
fi

conf=$dir/nginx.conf
awk -v user_line="$user_line" -v workers="$workers" -v dir="$dir" -v modules="$modules" \
    -v serve="$source_dir/serve" -v cpath="$cpath" -v listen="$listen:$port" -v max_body="$max_body" \
    -v post_location="$post_location" '
  { gsub(/@USER_LINE@/, user_line); gsub(/@WORKERS@/, workers); gsub(/@DIR@/, dir); gsub(/@MODULES@/, modules);
    gsub(/@SERVE@/, serve); gsub(/@CPATH@/, cpath); gsub(/@LISTEN@/, listen); gsub(/@MAX_BODY@/, max_body);
    gsub(/@POST_LOCATION@/, post_location); print }' "$source_dir/serve/nginx.conf.in" >"$conf"

export QEL_SERVE_ROOT QEL_SERVE_DIR=$dir
exec nginx -p "$dir" -c "$conf" -e "$dir/error.log" -g 'daemon off;'
