# The web servers of deploy/ serving Vantry with a vantry-gate beside each, in
# scratch folders on free loopback ports: what scripts/test-servers and the
# several-servers step of scripts/test share. Source it after lib.sh; do not
# run it.
#
# The functions act on the server that these variables name, set by the
# caller: dir (its scratch folder), port (where it listens), gate_port (the
# gate's TCP port, for Apache), pg_uri (auth_host for a PostgreSQL server,
# empty for the embedded database); they add the processes they start to the
# array pids. fetch URL [CURL-ARGS...] and check WHAT COMMAND... belong to the
# caller too: fetch leaves the answer's status, headers and body in status,
# headers and body; check reports one expectation and counts failures.

# shellcheck shell=bash
# shellcheck disable=SC2154 # dir, port, gate_port, pg_uri, status, body: the caller's

# The demo's build: the same Release binaries, built once (or the test
# command's, named in VANTRY_PREBUILT_DIR; see build_server_programs).
build_dir=$repo_root/build-demo
admin="admin"
password=Srv7pass
# The CGI runs as this user under all three, as on Debian.
run_user=www-data

# Placeholders of the deploy/ files, replaced by the scratch install's paths.
placeholder_lib=/usr/local/lib/vantry
placeholder_graphics=/usr/local/share/vantry/graphics
placeholder_conf=/etc/kelvo.conf
placeholder_fcgi_socket=unix:/run/fcgiwrap.socket
placeholder_gate_tcp=127.0.0.1:9180
placeholder_gate_socket=/run/vantry-gate/gate.sock
placeholder_vhost_port=VANTRY_SERVER_PORT=80
# The namespace that the gate's deploy files name; the table's data lives there.
gate_namespace=www

# --- the scratch install ---------------------------------------------------------

# Lays out what an operator installs, under $dir: the program, the images, the
# configuration and a database with one management user, owned by the user
# the CGI runs as (SQLite writes its WAL files beside the database).
install_into_scratch() {
  lay_out_scratch
  printf '%s\n' "$password" |
    KELVO_CONF=$dir/etc/kelvo.conf "$build_dir/vantry-setup" init --admin "$admin" >/dev/null
  chown -R "$run_user:$run_user" "$dir/data"
}

# The same without making the database: for another server of a PostgreSQL
# database that one install has made.
lay_out_scratch() {
  chmod 755 "$dir"
  install -d -m 755 "$dir/lib/vantry" "$dir/share/vantry" "$dir/etc" "$dir/htdocs"
  # lighttpd opens its logs after dropping to the run user.
  install -d -m 755 -o "$run_user" -g "$run_user" "$dir/log"
  # The gate's socket, made by the gate as that user.
  install -d -m 755 -o "$run_user" -g "$run_user" "$dir/run"
  install -m 755 "$build_dir/vantry" "$build_dir/vantry-gate" "$dir/lib/vantry/"
  cp -r "$repo_root/deploy/graphics" "$dir/share/vantry/graphics"
  install -d -m 750 -o "$run_user" -g "$run_user" "$dir/data"
  printf '[quillon]\nauth_host = %s\n' "${pg_uri:-$dir/data}" >"$dir/etc/kelvo.conf"
  chmod 644 "$dir/etc/kelvo.conf"
  printf '<!DOCTYPE html><title>test</title>\n' >"$dir/htdocs/index.html"
}

# deploy_file SERVER [FILE]: the file deploy/SERVER/FILE (vantry.conf) with
# its placeholders replaced; fails when one of them is no longer in it, so the
# file and this script stay in step.
deploy_file() {
  local src=$repo_root/deploy/$1/${2:-vantry.conf} p wanted
  case ${2:-vantry.conf} in
    vantry.conf)
      wanted=("$placeholder_lib" "$placeholder_graphics" "$placeholder_conf")
      [[ $1 == nginx ]] && wanted+=("$placeholder_fcgi_socket")
      ;;
    vantry-gate-provider.conf) wanted=("$placeholder_gate_tcp") ;;
    vantry-gate-upstream.conf) wanted=("$placeholder_gate_socket") ;;
    vantry-gate.conf)
      case $1 in
        apache) wanted=("VANTRY_NAMESPACE=$gate_namespace" "$placeholder_vhost_port") ;;
        nginx) wanted=("VANTRY_NAMESPACE $gate_namespace;" "fastcgi_pass vantry_gate;") ;;
        lighttpd) wanted=("\"VANTRY_NAMESPACE\" => \"$gate_namespace\"" "$placeholder_gate_socket") ;;
      esac
      ;;
  esac
  for p in "${wanted[@]}"; do
    grep -qF "$p" "$src" || {
      echo "$src no longer mentions $p" >&2
      return 1
    }
  done
  sed -e "s|$placeholder_lib|$dir/lib/vantry|g" \
    -e "s|$placeholder_graphics|$dir/share/vantry/graphics|g" \
    -e "s|$placeholder_conf|$dir/etc/kelvo.conf|g" \
    -e "s|$placeholder_fcgi_socket|unix:$dir/fcgiwrap.sock|g" \
    -e "s|$placeholder_gate_tcp|127.0.0.1:$gate_port|g" \
    -e "s|$placeholder_gate_socket|$dir/run/gate.sock|g" \
    -e "s|$placeholder_vhost_port|VANTRY_SERVER_PORT=$port|g" "$src"
}

# --- the servers ---------------------------------------------------------------

# Each start_<server> writes its private configuration, starts the server in
# the foreground as a child of this shell and adds its pid to pids.

start_apache() {
  local modules=/usr/lib/apache2/modules
  deploy_file apache >"$dir/vantry.conf" || return 1
  deploy_file apache vantry-gate.conf >"$dir/vantry-gate.conf" || return 1
  deploy_file apache vantry-gate-provider.conf >"$dir/vantry-gate-provider.conf" || return 1
  start_gate "127.0.0.1:$gate_port" || return 1
  cat >"$dir/apache2.conf" <<EOF
ServerRoot "$dir"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$dir/apache2.pid"
DefaultRuntimeDir "$dir"
Mutex file:$dir default
User $run_user
Group $run_user
ErrorLog "$dir/log/error.log"
LogFormat "%h %l %u %t \"%r\" %>s %b" common
CustomLog "$dir/log/access.log" common

LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule cgid_module $modules/mod_cgid.so
LoadModule alias_module $modules/mod_alias.so
LoadModule mime_module $modules/mod_mime.so
LoadModule env_module $modules/mod_env.so
LoadModule headers_module $modules/mod_headers.so
LoadModule setenvif_module $modules/mod_setenvif.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule authnz_fcgi_module $modules/mod_authnz_fcgi.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_groupfile_module $modules/mod_authz_groupfile.so
ScriptSock "$dir/cgid.sock"
TypesConfig /etc/mime.types

DocumentRoot "$dir/htdocs"
# As on Debian: nothing is served unless a section allows it.
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$dir/htdocs">
    Require all granted
</Directory>
Include "$dir/vantry-gate-provider.conf"

<VirtualHost 127.0.0.1:$port>
    Include "$dir/vantry.conf"
    Include "$dir/vantry-gate.conf"
    # Sections that other checks add.
    IncludeOptional "$dir/apache-extra/*.conf"
</VirtualHost>
EOF
  apache2 -t -f "$dir/apache2.conf" >"$dir/log/configtest.log" 2>&1 || {
    cat "$dir/log/configtest.log" >&2
    return 1
  }
  apache2 -f "$dir/apache2.conf" -DFOREGROUND 2>>"$dir/log/stderr.log" &
  pids+=($!)
}

start_nginx() {
  deploy_file nginx >"$dir/vantry.conf" || return 1
  deploy_file nginx vantry-gate.conf >"$dir/vantry-gate.conf" || return 1
  deploy_file nginx vantry-gate-upstream.conf >"$dir/vantry-gate-upstream.conf" || return 1
  start_gate "unix:$dir/run/gate.sock" || return 1
  cp /etc/nginx/fastcgi_params "$dir/fastcgi_params"
  # fcgiwrap runs the CGI as the web server's user, as Debian's socket unit does.
  spawn-fcgi -n -s "$dir/fcgiwrap.sock" -M 0660 -U "$run_user" -G "$run_user" \
    -u "$run_user" -g "$run_user" -- /usr/sbin/fcgiwrap >>"$dir/log/stderr.log" 2>&1 &
  pids+=($!)
  cat >"$dir/nginx.conf" <<EOF
user $run_user;
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/log/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    access_log $dir/log/access.log;
    client_body_temp_path $dir/tmp/body;
    fastcgi_temp_path $dir/tmp/fastcgi;
    proxy_temp_path $dir/tmp/proxy;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    include $dir/vantry-gate-upstream.conf;
    server {
        listen 127.0.0.1:$port;
        server_name 127.0.0.1;
        root $dir/htdocs;
        include $dir/vantry.conf;
        include $dir/vantry-gate.conf;
        # Sections that other checks add.
        include $dir/nginx-extra/*.conf;
    }
}
EOF
  install -d -m 755 "$dir/tmp"
  nginx -t -p "$dir" -c "$dir/nginx.conf" >"$dir/log/configtest.log" 2>&1 || {
    cat "$dir/log/configtest.log" >&2
    return 1
  }
  nginx -p "$dir" -c "$dir/nginx.conf" 2>>"$dir/log/stderr.log" &
  pids+=($!)
}

start_lighttpd() {
  deploy_file lighttpd >"$dir/vantry.conf" || return 1
  deploy_file lighttpd vantry-gate.conf >"$dir/vantry-gate.conf" || return 1
  start_gate "unix:$dir/run/gate.sock" passed || return 1
  cat >"$dir/lighttpd.conf" <<EOF
server.modules = ("mod_access", "mod_accesslog")
server.bind = "127.0.0.1"
server.port = $port
server.username = "$run_user"
server.groupname = "$run_user"
server.document-root = "$dir/htdocs"
server.errorlog = "$dir/log/error.log"
accesslog.filename = "$dir/log/access.log"
index-file.names = ("index.html")
# The .gif mapping that Debian's lighttpd.conf makes.
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
include "$dir/vantry.conf"
include "$dir/vantry-gate.conf"
# Settings that other checks add.
include_shell "cat $dir/lighttpd-extra/*.conf 2>/dev/null || true"
EOF
  lighttpd -tt -f "$dir/lighttpd.conf" >"$dir/log/configtest.log" 2>&1 || {
    cat "$dir/log/configtest.log" >&2
    return 1
  }
  lighttpd -D -f "$dir/lighttpd.conf" 2>>"$dir/log/stderr.log" &
  pids+=($!)
}

# start_gate LISTEN [passed]: vantry-gate as the user the servers run as,
# which can reach its socket and, for the embedded database, write SQLite's
# WAL files. With "passed" it gets the socket as systemd hands it over
# (deploy/systemd/vantry-gate.socket) instead of --listen.
start_gate() {
  local gate=("$dir/lib/vantry/vantry-gate" --listen "$1")
  if [[ ${2:-} == passed ]]; then
    # It hands on none of its environment but what -E names.
    gate=(systemd-socket-activate -l "${1#unix:}" -E KELVO_CONF "$dir/lib/vantry/vantry-gate")
  fi
  setpriv --reuid="$run_user" --regid="$run_user" --init-groups -- \
    env KELVO_CONF="$dir/etc/kelvo.conf" "${gate[@]}" --threads 2 2>>"$dir/log/gate.log" &
  pids+=($!)
  local address=${1#unix:}
  for _ in {1..100}; do
    if [[ $1 == unix:* ]]; then
      [[ -S $address ]] && return 0
    else
      (exec 3<>"/dev/tcp/${address%:*}/${address##*:}") 2>/dev/null && return 0
    fi
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "vantry-gate did not start on $1" >&2
  return 1
}

stop_started() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in {1..50}; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}

wait_until_serving() {
  local pid
  for _ in {1..100}; do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || return 1
    done
    sleep 0.1
  done
  return 1
}

# The programs that the servers run: the demo's Release build, or the one
# that VANTRY_PREBUILT_DIR names (lib.sh, use_release_build).
build_server_programs() { use_release_build "$repo_root/build-demo"; }

show_logs() {
  local log
  for log in "$dir"/log/error.log "$dir"/log/stderr.log "$dir"/log/gate.log; do
    [[ -s $log ]] || continue
    say "$log:"
    tail -n 20 "$log" >&2
  done
}

# --- data made through the management pages --------------------------------------

# The users of the namespace that the tables ask about; DES keeps eight
# characters.
gate_users=(alice:Alice7pw bob:Bob7pw carol:Carol7pw)
# shellcheck disable=SC2034 # used by the scripts that source this file
public_group="** Public **"

# manage WHAT TARGET EXPECTED FIELD=VALUE...: one change through the
# management pages, as the management user, checked by the text it reports.
manage() {
  local what=$1 target=$2 expected=$3 field args=()
  shift 3
  for field in "$@"; do args+=(--data-urlencode "$field"); done
  fetch "http://127.0.0.1:$port/cgi-bin/vantry/$target" -u "$admin:$password" "${args[@]}"
  check "$what" grep -qF "$expected" "$body"
}

# The namespace with its users and the group staff (alice and bob), all made
# through the pages.
make_gate_people() {
  local user
  manage "the namespace $gate_namespace is added" NM/AN "New namespace added" \
    NS=SuperUser "NAME=$gate_namespace" DESCR=Protected "ADMINS=$admin"
  manage "$admin gets the privileges in $gate_namespace" PM/UP "User updated" \
    NS=SuperUser "UNAME=$admin" "SPACE=$gate_namespace" USER_P=on AREA_P=on GROUP_P=on MEM_P=on
  for user in "${gate_users[@]}"; do
    manage "the user ${user%%:*} is added" UM/AU "New user '${user%%:*}' added" \
      "NS=$gate_namespace" "UNAME=${user%%:*}" "FULL_NAME=${user%%:*}" "PASSWD=${user#*:}"
  done
  manage "the group staff is added" GM/AG "New group 'staff' added" \
    "NS=$gate_namespace" GROUP=staff DESCR=Staff "ADMINS=$admin"
  manage "alice and bob join staff" MM/AM "New group members added" \
    "NS=$gate_namespace" GROUP=staff USERS=alice USERS=bob
}

# add_area NAME URL [GROUP ACL]: an area with one entry, or none.
add_area() {
  local entry=()
  (($# > 2)) && entry=(INDEX_1=1 "GROUP_1=$3" "ACL_1=$4")
  manage "the area $1 is added" AM/AA "New area added" \
    "NS=$gate_namespace" "NAME=$1" "URL=$2" "${entry[@]}"
}

# Changes that the tables make between two requests.
change_add-late-area() { add_area late /late staff "*"; }
change_remove-bob() {
  manage "bob leaves staff" MM/DM "Group members delete" "NS=$gate_namespace" GROUP=staff USERS=bob
}

trim() {
  local text=$1
  text=${text#"${text%%[![:space:]]*}"}
  printf '%s' "${text%"${text##*[![:space:]]}"}"
}
