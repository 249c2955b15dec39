#!/usr/bin/env bash
# Virtual card readers for development, CI and the demo: a private pcscd with
# vpcd readers, and ZynVirtualCard cards in them, all inside a network
# namespace of their own so that vpcd's card ports are reachable from nowhere
# else. Programs outside the namespace use the readers through pcscd's socket
# /run/pcscd/pcscd.comm as usual.
#
#   reader-harness.sh start STATE_DIR [options]   start pcscd and the cards, return when ready
#   reader-harness.sh stop STATE_DIR              stop exactly what start started (by pid)
#   reader-harness.sh run [STATE_DIR] [options]   start, stay in the foreground, stop on Ctrl-C
#   reader-harness.sh insert STATE_DIR READER [PROFILE] [--set S.K=V]...
#                                                 put the card back, or a new card of PROFILE
#   reader-harness.sh pull STATE_DIR READER       take the card out (it keeps its state)
#   reader-harness.sh swap STATE_DIR READER PROFILE [--set S.K=V]...
#                                                 a fresh card of PROFILE in place of the old one
#   reader-harness.sh remove STATE_DIR READER     end the card's process; the reader stays empty
#   reader-harness.sh hold STATE_DIR READER       the card stops answering (SIGSTOP): a command
#                                                 in progress waits; `remove` then tears it out
#   reader-harness.sh release STATE_DIR READER    a held card answers again
#   reader-harness.sh status STATE_DIR            readers, cards, pids
#   reader-harness.sh pcscd-stop STATE_DIR        end the harness's pcscd (the cards keep running)
#   reader-harness.sh pcscd-start STATE_DIR       start it again; returns when readers and cards are back
#   reader-harness.sh pcscd-restart STATE_DIR     both
#   reader-harness.sh reader-remove STATE_DIR READER
#                                                 take READER's entry (both its slots) out of the
#                                                 configuration; pcscd restarts without it
#   reader-harness.sh reader-add STATE_DIR READER put the entry back (pcscd restarts)
#
# Options of start and run:
#   --profile READER=PROFILE  put a card of PROFILE into READER (repeatable). Without any
#                             --profile, the demo card goes into the first reader.
#   --no-cards                start with every reader empty
#   --reader NAME             replace the default reader set (repeatable; each gives two
#                             readers, "NAME 00 00" and "NAME 00 01")
#   --owner PID               the process the harness belongs to (default: the caller). A
#                             harness whose owner has ended counts as left behind, and the
#                             next start stops it.
#   --wait SECONDS            wait that long for another harness to finish instead of refusing
#   --card PROGRAM            the ZynVirtualCard program (default $ZK_VIRTUAL_CARD, else
#                             $ZK_BIN_DIR/ZynVirtualCard, else build/bin/ZynVirtualCard)
#   --no-wait                 do not wait for pcscd to report the readers and cards
#
# READER is a reader name as pcscd reports it ("ACS ACR83U 00 00"), or the name without
# its numbers (meaning slot 00). PROFILE is a profile file, or the name of one in
# tools/virtual_card/profiles/ ("demo", "demo_t0", ...). Needs root, pcscd,
# vsmartcard-vpcd, iproute2 and python3-pyscard. See docs/virtual-card.md.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HELPERS="$REPO/scripts/harness"
PROFILE_DIR="$REPO/tools/virtual_card/profiles"
VPCD_LIB=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
PCSCD_DIR=/run/pcscd
PCSCD_PIDFILE=$PCSCD_DIR/pcscd.pid
PCSCD_SOCKET=$PCSCD_DIR/pcscd.comm
# The one harness that currently owns the machine's pcscd (its state folder).
REGISTRY=/run/zynkolvar-reader-harness.active
LOCKFILE=/run/lock/zynkolvar-reader-harness.lock
PORT_BASE=$(( ${ZK_HARNESS_PORT_BASE:-36880} ))
DEFAULT_READERS=("Generic Smart Card Reader" "ACS ACR83U" "Todos eCode Connectable II"
                 "Todos eCode Connectable" "ACS ACR39U ICC Reader")
PYTHON=/usr/bin/python3

die() { echo "reader-harness: $*" >&2; exit 1; }
# The machine-wide lock of harness operations (fd 9; children never inherit it).
take_lock() { exec 9>"$LOCKFILE"; flock -w 120 9 || die "another harness operation holds $LOCKFILE"; }
note() { echo "reader-harness: $*" >&2; }

# --- processes, identified by pid and start time so a reused pid is never hit ---
proc_start() {  # PID -> start time in clock ticks, or nothing (also for a zombie)
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  # shellcheck disable=SC2086  # split the fields of /proc/PID/stat on purpose
  set -- $stat
  [[ "$1" == Z ]] && return 0
  echo "${20}"
}
is_ours() {  # PID START
  [[ -n "$1" && -n "$2" && "$(proc_start "$1")" == "$2" ]]
}
stop_process() {  # PID START WHAT SECONDS
  local pid=$1 start=$2 what=$3 secs=$4 i
  is_ours "$pid" "$start" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for (( i = 0; i < secs * 10; i++ )); do
    is_ours "$pid" "$start" || return 0
    sleep 0.1
  done
  note "$what (pid $pid) did not end on SIGTERM; sending SIGKILL"
  kill -KILL "$pid" 2>/dev/null || true
  for (( i = 0; i < 20; i++ )); do is_ours "$pid" "$start" || return 0; sleep 0.1; done
  return 0
}
pid_from_file() {
  if [[ -s "$1" ]]; then tr -dc '0-9' <"$1" || true; fi
}

# --- state folder --------------------------------------------------------------
# STATE_DIR/harness.env     NETNS, PCSCD_PID, PCSCD_START, OWNER_PID, OWNER_START, CARD_BIN
# STATE_DIR/readers.tsv     name, port, friendly name, slot (pcscd's order)
# STATE_DIR/cards/PORT/     pid, start, profile, sets, state, apdu.log, card.log
load_env() {
  STATE=$(cd "$1" 2>/dev/null && pwd) || die "no state folder $1"
  [[ -f "$STATE/harness.env" ]] || die "no harness was started in $STATE"
  # shellcheck disable=SC1091
  source "$STATE/harness.env"
}
harness_alive() (  # STATE_DIR: its pcscd still runs
  [[ -f "$1/harness.env" ]] || exit 1
  # shellcheck disable=SC1091
  source "$1/harness.env"
  is_ours "$PCSCD_PID" "$PCSCD_START"
)
owner_alive() (
  # shellcheck disable=SC1091
  source "$1/harness.env"
  # shellcheck disable=SC2153  # OWNER_START comes from harness.env
  is_ours "$OWNER_PID" "$OWNER_START"
)

resolve_reader() {  # NAME -> "name<TAB>port<TAB>friendly<TAB>slot" line of readers.tsv
  local want=$1 line
  while IFS= read -r line; do
    IFS=$'\t' read -r name port friendly slot <<<"$line"
    if [[ "$name" == "$want" || "$port" == "$want" || ( "$friendly" == "$want" && "$slot" == 0 ) ]]; then
      echo "$line"; return 0
    fi
  done <"$STATE/readers.tsv"
  die "no reader \"$want\" (readers: $(cut -f1 "$STATE/readers.tsv" | paste -sd, -))"
}
resolve_profile() {  # PROFILE -> path
  local p=$1
  if [[ -f "$p" ]]; then (cd "$(dirname "$p")" && echo "$PWD/$(basename "$p")"); return 0; fi
  [[ "$p" != */* && -f "$PROFILE_DIR/$p.ini" ]] && { echo "$PROFILE_DIR/$p.ini"; return 0; }
  local names=() f
  for f in "$PROFILE_DIR"/*.ini; do names+=("$(basename "$f" .ini)"); done
  die "no card profile \"$p\" (a file, or one of: ${names[*]})"
}

card_dir() { echo "$STATE/cards/$1"; }
card_running() {  # PORT
  local d; d=$(card_dir "$1")
  [[ -f "$d/pid" && -f "$d/start" ]] && is_ours "$(pid_from_file "$d/pid")" "$(cat "$d/start")"
}

start_card() {  # PORT FRIENDLY PROFILE_PATH [SETS...]
  local port=$1 friendly=$2 profile=$3; shift 3
  local d; d=$(card_dir "$port")
  mkdir -p "$d"
  rm -f "$d/pid" "$d/start" "$d/apdu.log"
  echo "$profile" >"$d/profile"
  printf '%s\n' "$@" >"$d/sets"
  local args=(--vpcd "127.0.0.1:$port" --profile "$profile" --reader-name "$friendly"
              --apdu-log "$d/apdu.log" --pid-file "$d/pid")
  local s
  for s in "$@"; do [[ -n "$s" ]] && args+=(--set "$s"); done
  setsid ip netns exec "$NETNS" "$CARD_BIN" "${args[@]}" >>"$d/card.log" 2>&1 </dev/null 9>&- &
  local launcher=$! i pid=""
  for (( i = 0; i < 100; i++ )); do
    pid=$(pid_from_file "$d/pid")
    [[ -n "$pid" ]] && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.05
  done
  if [[ -z "$pid" ]]; then
    tail -n 5 "$d/card.log" >&2 || true
    die "the card for port $port did not start (log: $d/card.log)"
  fi
  proc_start "$pid" >"$d/start"
  echo inserted >"$d/state"
}

stop_card() {  # PORT
  local d; d=$(card_dir "$1")
  [[ -f "$d/pid" ]] || return 0
  # A held card takes its SIGTERM once it runs again.
  if card_running "$1"; then kill -CONT "$(pid_from_file "$d/pid")" 2>/dev/null || true; fi
  stop_process "$(pid_from_file "$d/pid")" "$(cat "$d/start" 2>/dev/null)" "card on port $1" 3
  rm -f "$d/pid" "$d/start"
  echo removed >"$d/state"
}

wait_readers() {  # pcsc_wait.py arguments
  [[ "${NO_WAIT:-0}" == 1 ]] && return 0
  "$PYTHON" "$HELPERS/pcsc_wait.py" "$@"
}
event_count() {  # NAME -> pcscd's insertion/removal counter of the reader
  "$PYTHON" "$HELPERS/pcsc_wait.py" --event-count "$1" || echo 0
}
# Takes the card out and returns once pcscd's event thread has seen it go.
pull_and_wait() {  # PORT NAME
  local d count; d=$(card_dir "$1"); count=$(event_count "$2")
  kill -USR1 "$(pid_from_file "$d/pid")"; echo pulled >"$d/state"
  wait_readers --timeout 10 --absent "$2" --since "$count"
}

# pcscd in the namespace on STATE/reader.conf.d; records its pid in harness.env.
launch_pcscd() {
  local debug=() i; [[ "${ZK_HARNESS_PCSCD_DEBUG:-0}" == 1 ]] && debug=(-d)
  setsid ip netns exec "$NETNS" pcscd -f "${debug[@]}" -c "$STATE/reader.conf.d" >>"$STATE/pcscd.log" 2>&1 </dev/null 9>&- &
  PCSCD_PID=$!
  for (( i = 0; i < 100; i++ )); do
    [[ -S "$PCSCD_SOCKET" ]] && break
    kill -0 "$PCSCD_PID" 2>/dev/null || break
    sleep 0.1
  done
  [[ -S "$PCSCD_SOCKET" ]] || { tail -n 5 "$STATE/pcscd.log" >&2; false; }
  PCSCD_START=$(proc_start "$PCSCD_PID")
  sed -i "s/^PCSCD_PID=.*/PCSCD_PID=$PCSCD_PID/; s/^PCSCD_START=.*/PCSCD_START=$PCSCD_START/" "$STATE/harness.env"
}
halt_pcscd() {  # the harness's own pcscd only; the cards keep running
  if is_ours "$PCSCD_PID" "$PCSCD_START"; then
    stop_process "$PCSCD_PID" "$PCSCD_START" pcscd 5
    # pcscd removes its files on an orderly end; after SIGKILL they stay behind.
    if [[ "$(pid_from_file "$PCSCD_PIDFILE")" == "$PCSCD_PID" ]]; then
      rm -f "$PCSCD_PIDFILE" "$PCSCD_SOCKET"
    fi
  fi
  sed -i "s/^PCSCD_PID=.*/PCSCD_PID=/; s/^PCSCD_START=.*/PCSCD_START=/" "$STATE/harness.env"
  PCSCD_PID='' PCSCD_START=''
}
# The reader entries of readers.tsv, minus those listed in STATE/removed-entries.
write_reader_conf() {
  local line name port friendly slot lib i=0
  : >"$STATE/reader.conf.d/virtual-readers"
  while IFS= read -r line; do
    IFS=$'\t' read -r name port friendly slot <<<"$line"
    (( slot == 0 )) || continue
    lib="$STATE/drivers/libifdvpcd-$(( (port - PORT_BASE) / 2 )).so"
    if grep -qxF -- "$friendly" "$STATE/removed-entries" 2>/dev/null; then continue; fi
    printf 'FRIENDLYNAME "%s"\nDEVICENAME   /dev/null:%d\nLIBPATH      %s\nCHANNELID    %d\n\n' \
      "$friendly" "$port" "$lib" "$port" >>"$STATE/reader.conf.d/virtual-readers"
  done <"$STATE/readers.tsv"
}
# Readers pcscd should list now (entries not removed), and those with a card in.
listed_readers() {
  local line name port friendly slot
  while IFS= read -r line; do
    IFS=$'\t' read -r name port friendly slot <<<"$line"
    grep -qxF -- "$friendly" "$STATE/removed-entries" 2>/dev/null || echo "$name"
  done <"$STATE/readers.tsv"
}
cards_in() {
  local line name port friendly slot
  while IFS= read -r line; do
    IFS=$'\t' read -r name port friendly slot <<<"$line"
    grep -qxF -- "$friendly" "$STATE/removed-entries" 2>/dev/null && continue
    if card_running "$port" && [[ "$(cat "$(card_dir "$port")/state")" == inserted ]]; then echo "$name"; fi
  done <"$STATE/readers.tsv"
}
restart_pcscd() {  # after a stop, or to take up a changed reader configuration
  halt_pcscd
  write_reader_conf
  launch_pcscd
  local listed=() present=()
  mapfile -t listed < <(listed_readers)
  mapfile -t present < <(cards_in)
  wait_readers --timeout 20 --readers "${listed[@]}" --present "${present[@]}"
}

# --- stop ------------------------------------------------------------------------
do_stop() (  # STATE_DIR
  dir=$1
  [[ -f "$dir/harness.env" ]] || exit 0
  # shellcheck disable=SC1091
  source "$dir/harness.env"
  STATE=$dir
  for d in "$dir"/cards/*/; do
    [[ -d "$d" ]] && stop_card "$(basename "$d")"
  done
  halt_pcscd
  if [[ -n "$NETNS" ]] && ip netns list | grep -qw -- "$NETNS"; then
    local left; left=$(ip netns pids "$NETNS" 2>/dev/null | paste -sd' ' -)
    [[ -n "$left" ]] && note "processes not started by the harness remain in $NETNS: $left"
    ip netns del "$NETNS" || note "could not delete network namespace $NETNS"
  fi
  if [[ -f "$REGISTRY" && "$(cat "$REGISTRY")" == "$dir" ]]; then rm -f "$REGISTRY"; fi
  rm -f "$dir/harness.env"
)

# Another pcscd, or another harness, must not be running. Prints why not, returns 1.
machine_busy() {
  local other pid
  if [[ -f "$REGISTRY" ]]; then
    other=$(cat "$REGISTRY")
    if [[ -d "$other" ]] && harness_alive "$other"; then
      if owner_alive "$other"; then
        echo "another reader harness is running (state folder $other); stop it with: $0 stop $other"
        return 1
      fi
      note "stopping the harness left behind in $other (its owner has ended)"
    fi
    do_stop "$other"
    rm -f "$REGISTRY"
  fi
  for pid in $(pid_from_file "$PCSCD_PIDFILE") $(pgrep -x pcscd || true); do
    if [[ -n "$(proc_start "$pid")" ]]; then
      echo "a pcscd that this harness did not start is running (pid $pid); stop it first (for example: systemctl stop pcscd.socket pcscd.service)"
      return 1
    fi
  done
  return 0
}

# --- start ---------------------------------------------------------------------------
do_start() {  # STATE_DIR OPTIONS...
  local dir=$1; shift
  local profiles=() readers=() owner=$PPID wait_secs=0 no_cards=0
  CARD_BIN=${ZK_VIRTUAL_CARD:-${ZK_BIN_DIR:-$REPO/build/bin}/ZynVirtualCard}
  NO_WAIT=0
  while (( $# )); do
    case $1 in
      --profile) profiles+=("${2:?--profile needs READER=PROFILE}"); shift 2 ;;
      --reader) readers+=("${2:?--reader needs a name}"); shift 2 ;;
      --no-cards) no_cards=1; shift ;;
      --owner) owner=${2:?}; shift 2 ;;
      --wait) wait_secs=${2:?}; shift 2 ;;
      --card) CARD_BIN=${2:?}; shift 2 ;;
      --no-wait) NO_WAIT=1; shift ;;
      *) die "unknown option $1" ;;
    esac
  done
  (( ${#readers[@]} )) || readers=("${DEFAULT_READERS[@]}")
  (( ${#readers[@]} <= 8 )) || die "at most 8 reader entries (16 readers)"

  [[ $EUID -eq 0 ]] || die "needs root (network namespace and pcscd's /run/pcscd)"
  local tool
  for tool in pcscd ip flock setsid "$PYTHON"; do
    command -v "$tool" >/dev/null || die "$tool is missing (Debian packages: pcscd iproute2 util-linux python3)"
  done
  [[ -f "$VPCD_LIB" ]] || die "$VPCD_LIB is missing (Debian package vsmartcard-vpcd)"
  "$PYTHON" -c 'import smartcard' 2>/dev/null || die "python3-pyscard is missing"
  [[ -x "$CARD_BIN" ]] || die "no card program at $CARD_BIN (build the target ZynVirtualCard, or pass --card)"
  CARD_BIN=$(cd "$(dirname "$CARD_BIN")" && echo "$PWD/$(basename "$CARD_BIN")")

  mkdir -p "$dir"
  STATE=$(cd "$dir" && pwd)
  if harness_alive "$STATE"; then die "a harness is already running in $STATE"; fi
  rm -rf "$STATE/cards" "$STATE/reader.conf.d" "$STATE/removed-entries"
  mkdir -p "$STATE/cards" "$STATE/reader.conf.d"

  # Check and claim the machine's pcscd under a lock; wait for another harness if asked.
  local deadline=$(( SECONDS + wait_secs )) why
  while true; do
    take_lock
    if why=$(machine_busy); then break; fi
    flock -u 9
    (( SECONDS < deadline )) || die "$why"
    sleep 1
  done

  NETNS="zkh-$$"
  local owner_start; owner_start=$(proc_start "$owner")
  STARTING=1
  trap 'if (( STARTING )); then note "start failed; stopping what was started"; do_stop "$STATE"; fi' EXIT
  ip netns add "$NETNS"
  cat >"$STATE/harness.env" <<EOF
NETNS=$NETNS
PORT_BASE=$PORT_BASE
OWNER_PID=$owner
OWNER_START=$owner_start
CARD_BIN=$CARD_BIN
PCSCD_PID=
PCSCD_START=
EOF
  echo "$STATE" >"$REGISTRY"
  ip netns exec "$NETNS" ip link set lo up

  # Reader configuration: one vpcd entry per reader name; each gives two readers.
  # vpcd keeps its sockets in per-slot static storage, so entries that share one
  # loaded driver overwrite each other: every entry loads its own copy.
  : >"$STATE/readers.tsv"
  rm -rf "$STATE/drivers"; mkdir -p "$STATE/drivers"
  local i port slot friendly lib
  for (( i = 0; i < ${#readers[@]}; i++ )); do
    friendly=${readers[$i]}
    port=$(( PORT_BASE + 2 * i ))
    lib="$STATE/drivers/libifdvpcd-$i.so"
    cp "$VPCD_LIB" "$lib"
    printf 'FRIENDLYNAME "%s"\nDEVICENAME   /dev/null:%d\nLIBPATH      %s\nCHANNELID    %d\n\n' \
      "$friendly" "$port" "$lib" "$port" >>"$STATE/reader.conf.d/virtual-readers"
    for slot in 0 1; do
      printf '%s 00 %02d\t%d\t%s\t%d\n' "$friendly" "$slot" $(( port + slot )) "$friendly" "$slot" >>"$STATE/readers.tsv"
    done
  done

  launch_pcscd
  flock -u 9

  if (( ! no_cards && ${#profiles[@]} == 0 )); then
    profiles=("$(head -n1 "$STATE/readers.tsv" | cut -f1)=demo")
  fi
  local spec present=() line name ppath
  if (( ! no_cards )); then
    for spec in "${profiles[@]}"; do
      [[ "$spec" == *=* ]] || die "--profile needs READER=PROFILE, not $spec"
      line=$(resolve_reader "${spec%=*}")
      IFS=$'\t' read -r name port friendly slot <<<"$line"
      ppath=$(resolve_profile "${spec##*=}")
      start_card "$port" "$friendly" "$ppath"
      present+=("$name")
    done
  fi
  local all=()
  mapfile -t all < <(cut -f1 "$STATE/readers.tsv")
  wait_readers --timeout 20 --readers "${all[@]}" --present "${present[@]}"
  # shellcheck disable=SC2034  # read by the EXIT trap set above
  STARTING=0
}

# --- commands ------------------------------------------------------------------------
cmd_status() {
  load_env "$1"
  local line name port friendly slot d state profile pid
  echo "pcscd pid $PCSCD_PID (namespace $NETNS), state folder $STATE"
  while IFS= read -r line; do
    IFS=$'\t' read -r name port friendly slot <<<"$line"
    d=$(card_dir "$port")
    if card_running "$port"; then
      state=$(cat "$d/state"); profile=$(basename "$(cat "$d/profile")" .ini); pid=$(pid_from_file "$d/pid")
      printf '%-40s %-8s card %s (pid %s)\n' "$name" "$state" "$profile" "$pid"
    else
      printf '%-40s empty\n' "$name"
    fi
  done <"$STATE/readers.tsv"
}

parse_sets() {  # fills SETS from --set options
  SETS=()
  while (( $# )); do
    case $1 in
      --set) SETS+=("${2:?--set needs SECTION.KEY=VALUE}"); shift 2 ;;
      --no-wait) NO_WAIT=1; shift ;;
      *) die "unknown option $1" ;;
    esac
  done
}

cmd_card() {  # insert|pull|swap|remove STATE_DIR READER [PROFILE] [options]
  local verb=$1; load_env "$2"; NO_WAIT=0
  local line name port friendly slot profile="" d
  line=$(resolve_reader "${3:?which reader?}"); shift 3
  IFS=$'\t' read -r name port friendly slot <<<"$line"
  if [[ $# -gt 0 && "$1" != --* ]]; then profile=$1; shift; fi
  parse_sets "$@"
  local profile_path=""
  if [[ -n "$profile" ]]; then profile_path=$(resolve_profile "$profile"); fi
  if [[ -n "$profile_path" ]]; then  # refuse a bad profile before the old card goes
    local s check=(--check-profile "$profile_path")
    for s in "${SETS[@]}"; do check+=(--set "$s"); done
    "$CARD_BIN" "${check[@]}" >/dev/null || die "the card would not start with $profile_path"
  fi
  d=$(card_dir "$port")
  take_lock
  # Every change waits until pcscd's event thread has counted it: a reader
  # state that merely looks right (after a failed reset pcscd shows the reader
  # empty without having seen a removal) would let the next card go unnoticed.
  local count
  case $verb in
    pull)
      card_running "$port" || die "no card in $name"
      [[ "$(cat "$d/state")" != held ]] || die "the card in $name is held: release or remove it"
      pull_and_wait "$port" "$name" ;;
    hold)
      if ! card_running "$port" || [[ "$(cat "$d/state")" != inserted ]]; then die "no card in $name"; fi
      kill -STOP "$(pid_from_file "$d/pid")"; echo held >"$d/state" ;;
    release)
      if ! card_running "$port" || [[ "$(cat "$d/state")" != held ]]; then die "the card in $name is not held"; fi
      kill -CONT "$(pid_from_file "$d/pid")"; echo inserted >"$d/state" ;;
    insert)
      [[ "$(cat "$d/state" 2>/dev/null)" != held ]] || die "the card in $name is held: release or remove it"
      if card_running "$port" && [[ -z "$profile" ]] && (( ${#SETS[@]} == 0 )); then
        count=$(event_count "$name")
        kill -USR2 "$(pid_from_file "$d/pid")"; echo inserted >"$d/state"
      else
        if card_running "$port"; then
          [[ "$(cat "$d/state")" == inserted ]] && pull_and_wait "$port" "$name"
          stop_card "$port"
        fi
        if [[ -z "$profile_path" ]]; then
          profile_path=$(cat "$d/profile" 2>/dev/null || true)
          [[ -n "$profile_path" ]] || profile_path=$(resolve_profile demo)
        fi
        count=$(event_count "$name")
        start_card "$port" "$friendly" "$profile_path" "${SETS[@]}"
      fi
      wait_readers --timeout 10 --present "$name" --since "$count" ;;
    swap)
      [[ -n "$profile" ]] || die "swap needs a PROFILE"
      if card_running "$port"; then
        local was; was=$(cat "$d/state")
        [[ "$was" == inserted ]] && pull_and_wait "$port" "$name"
        stop_card "$port"
        if [[ "$was" == held ]]; then wait_readers --timeout 10 --absent "$name"; fi
      fi
      count=$(event_count "$name")
      start_card "$port" "$friendly" "$profile_path" "${SETS[@]}"
      wait_readers --timeout 10 --present "$name" --since "$count" ;;
    remove)
      if card_running "$port" && [[ "$(cat "$d/state")" == held ]]; then
        # Torn out in the middle of whatever it was doing: the link just ends.
        count=$(event_count "$name")
        kill -KILL "$(pid_from_file "$d/pid")"
        wait_readers --timeout 10 --absent "$name" --since "$count"
      elif card_running "$port" && [[ "$(cat "$d/state")" == inserted ]]; then
        pull_and_wait "$port" "$name"
      fi
      stop_card "$port" ;;
  esac
}

cmd_service() {  # pcscd-stop|pcscd-start|pcscd-restart|reader-remove|reader-add STATE_DIR [READER]
  local verb=$1; load_env "$2"; NO_WAIT=0
  take_lock
  case $verb in
    pcscd-stop) halt_pcscd ;;
    pcscd-start)
      is_ours "$PCSCD_PID" "$PCSCD_START" && die "pcscd already runs (pid $PCSCD_PID)"
      restart_pcscd ;;
    pcscd-restart) restart_pcscd ;;
    reader-remove|reader-add)
      local line name port friendly slot
      line=$(resolve_reader "${3:?which reader?}")
      IFS=$'\t' read -r name port friendly slot <<<"$line"
      touch "$STATE/removed-entries"
      grep -vxF -- "$friendly" "$STATE/removed-entries" >"$STATE/removed-entries.new" || true
      [[ $verb == reader-remove ]] && echo "$friendly" >>"$STATE/removed-entries.new"
      mv "$STATE/removed-entries.new" "$STATE/removed-entries"
      restart_pcscd ;;
  esac
}

cmd_run() {
  local dir="" made=0
  if [[ $# -gt 0 && "$1" != --* ]]; then dir=$1; shift; fi
  # shellcheck disable=SC2034  # read by the INT/TERM trap below
  if [[ -z "$dir" ]]; then dir=$(mktemp -d /tmp/zk-readers.XXXXXX); made=1; fi
  do_start "$dir" --owner $$ "$@"
  trap 'echo; do_stop "$STATE"; (( made )) && rm -rf "$STATE"; exit 0' INT TERM
  STATE_DIR_SHOWN=$STATE
  cmd_status "$STATE_DIR_SHOWN"
  cat <<EOF

Virtual readers are up. Other programs (the agent, pcsc_scan, a browser page through the
agent) see them through pcscd as usual. In another terminal:
  $0 pull   $STATE_DIR_SHOWN "$(head -n1 "$STATE/readers.tsv" | cut -f1)"
  $0 insert $STATE_DIR_SHOWN "$(head -n1 "$STATE/readers.tsv" | cut -f1)"
  $0 swap   $STATE_DIR_SHOWN "$(head -n1 "$STATE/readers.tsv" | cut -f1)" demo_t0
APDU logs: $STATE/cards/*/apdu.log. Press Ctrl-C to stop.
EOF
  # shellcheck source=/dev/null  # written by do_start
  source "$STATE/harness.env"
  while is_ours "$PCSCD_PID" "$PCSCD_START"; do sleep 1; done
  note "pcscd has ended"
  do_stop "$STATE"
}

cmd=${1:-}
[[ -n "$cmd" ]] || { sed -n '2,46p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
shift
case $cmd in
  start) [[ $# -ge 1 ]] || die "start needs a STATE_DIR"; do_start "$@"; cmd_status "$STATE" ;;
  stop)
    [[ $# -ge 1 ]] || die "stop needs a STATE_DIR"
    STATE=$(cd "$1" 2>/dev/null && pwd) || die "no state folder $1"
    take_lock
    do_stop "$STATE" ;;
  run) cmd_run "$@" ;;
  status) cmd_status "${1:?status needs a STATE_DIR}" ;;
  insert|pull|swap|remove|hold|release) [[ $# -ge 2 ]] || die "$cmd needs STATE_DIR READER"; cmd_card "$cmd" "$@" ;;
  pcscd-stop|pcscd-start|pcscd-restart) [[ $# -ge 1 ]] || die "$cmd needs STATE_DIR"; cmd_service "$cmd" "$@" ;;
  reader-remove|reader-add) [[ $# -ge 2 ]] || die "$cmd needs STATE_DIR READER"; cmd_service "$cmd" "$@" ;;
  -h|--help|help) sed -n '2,46p' "$0" | sed 's/^# \{0,1\}//' ;;
  *) die "unknown command $cmd (start, stop, run, insert, pull, swap, remove, hold, release, status, pcscd-stop, pcscd-start, pcscd-restart, reader-remove, reader-add)" ;;
esac
