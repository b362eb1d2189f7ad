#!/usr/bin/env bash
# The main job, end to end: a state folder with five printers (two with finishing features the
# PrintTicket mapping database of RUZurerUzuzir.dll knows), the host stand-in with the module,
# the remote side listing the printers and printing a sample document, and the spooled result.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "Installing what is missing and building"
bash scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target kvclnt kvhost kvremote

DEMO=$(cd "$BUILD" && pwd)/demo
STATE=$DEMO/state
rm -rf "$DEMO"
mkdir -p "$STATE"
KVHOST=$(cd "$BUILD" && pwd)/tools/kvhost/kvhost
KVREMOTE=$(cd "$BUILD" && pwd)/tools/kvremote/kvremote

say "A fresh state folder: $STATE"
# The installed client's machine key; the module does not start without it.
cat > "$STATE/machine.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Kelvane\Client]
REG
# The printers of the spooler stand-in (format: docs/printers-json.md).
cat > "$STATE/printers.json" <<'JSON'
{
  "defaultPrinter": "Office Laser",
  "printers": [
    {
      "name": "Office Laser",
      "driver": "Kelvane Laser PCL6",
      "port": "IP_127.0.0.1",
      "comment": "Second floor, next to the kitchen",
      "location": "Building A / 2.14",
      "dataTypes": ["RAW", "NT EMF 1.008"],
      "devmode": {"paperSize": 9, "formName": "A4", "duplex": "vertical", "color": "monochrome"}
    },
    {"name": "Étiquettes Küche", "driver": "Kelvane Label", "port": "USB001", "comment": "Labels, canteen"},
    {"name": "Colour Proofer", "driver": "Kelvane Laser PCL6", "port": "LPT1:", "status": ["toner-low"]},
    {"name": "Finishing Centre", "driver": "Kelvane Finisher PS", "port": "IP_127.0.0.2",
     "comment": "Copy room: staples, punches, binds, N-up and secure print"},
    {"name": "Booklet Maker", "driver": "Kelvane Booklet BX", "port": "USB002", "comment": "Print room"}
  ],
  "drivers": [
    {"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane", "version": 3,
     "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970}], "duplex": true,
     "languages": ["PCL6", "PostScript"]},
    {"name": "Kelvane Label", "manufacturer": "Kelvane Labels", "version": 3},
    {"name": "Kelvane Finisher PS", "manufacturer": "Kelvane", "duplex": true, "color": true,
     "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970}], "languages": ["PostScript"],
     "finishing": {
       "namespace": "http://schemas.kelvane.com/printing/finisher-ps",
       "staple": {"options": ["psk:None", {"name": "psk:StapleTopLeft", "sheetCapacity": 50, "angle": 45},
                              {"name": "psk:StapleDualLeft", "sheetCapacity": 50}], "default": "psk:None"},
       "holePunch": {"options": ["psk:None", "psk:LeftEdge", "psk:TopEdge"], "default": "psk:None"},
       "binding": {"options": ["psk:BindLeft", "psk:BindTop", "psk:Booklet"], "default": "psk:BindLeft",
                   "gutter": {"min": 0, "max": 30000, "default": 6000}},
       "nup": {"pagesPerSheet": [1, 2, 4, 6, 9, 16], "default": 1,
               "directions": ["psk:RightBottom", "psk:BottomRight"], "defaultDirection": "psk:RightBottom"},
       "securePrint": {"parameters": ["psk:JobKVSecurePrint"]}}},
    {"name": "Kelvane Booklet BX", "manufacturer": "Kelvane", "duplex": true,
     "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970}],
     "finishing": {
       "namespace": "http://schemas.kelvane.com/printing/booklet-bx",
       "staple": {"feature": "ns0000:StapleMode", "options": ["ns0000:Off", {"name": "ns0000:Corner", "sheetCapacity": 20},
                  {"name": "ns0000:Saddle", "sheetCapacity": 15}], "default": "ns0000:Off"},
       "holePunch": {"options": ["ns0000:NoHoles", "ns0000:TwoHolesLeft"], "default": "ns0000:NoHoles"},
       "binding": {"options": ["psk:BindLeft", "psk:Booklet"], "default": "psk:Booklet",
                   "gutter": {"parameter": "ns0000:GutterWidth", "min": 1000, "max": 20000, "default": 5000}},
       "nup": {"pagesPerSheet": [1, 2, 4], "default": 2,
               "directions": ["ns0000:AcrossThenDown", "ns0000:DownThenAcross"], "defaultDirection": "ns0000:AcrossThenDown"},
       "securePrint": {"parameters": ["ns0000:JobSimpleSecurePrint"], "maxLength": 64}}}
  ]
}
JSON
cat "$STATE/printers.json"

# The sample document: one PostScript page, written here.
SAMPLE=$DEMO/sample.ps
cat > "$SAMPLE" <<'PS'
%!PS-Adobe-3.0
%%Title: kvclient demo page
%%Pages: 1
%%EndComments
%%Page: 1 1
/Helvetica-Bold findfont 28 scalefont setfont
72 720 moveto (Kelvane print client) show
/Helvetica findfont 14 scalefont setfont
72 690 moveto (This page travelled from the remote side through kvhost and the module) show
72 670 moveto (into the spooler stand-in, as one compressed print job.) show
newpath 72 650 moveto 540 650 lineto 2 setlinewidth stroke
showpage
%%EOF
PS

say "Starting kvhost"
PORTFILE=$DEMO/port
"$KVHOST" --state "$STATE" --port 0 --port-file "$PORTFILE" 2> "$DEMO/kvhost.log" &
HOST_PID=$!
stop_host() {
  if kill -0 "$HOST_PID" 2>/dev/null; then
    kill -TERM "$HOST_PID"
    wait "$HOST_PID" || true
  fi
}
trap stop_host EXIT
for _ in $(seq 300); do
  [ -s "$PORTFILE" ] && break
  kill -0 "$HOST_PID" 2>/dev/null || { cat "$DEMO/kvhost.log"; echo "demo: kvhost did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$PORTFILE" ] || { echo "demo: kvhost did not report its port" >&2; exit 1; }
PORT=$(cat "$PORTFILE")
cat "$DEMO/kvhost.log"
REMOTE=("$KVREMOTE" --port "$PORT")

say "kvremote list"
"${REMOTE[@]}" list
say "kvremote list --wide (UTF-16 names)"
"${REMOTE[@]}" list --wide

# The printer ID of "Office Laser", from the machine-readable list.
ID=$("${REMOTE[@]}" --json list | sed -n 's/.*"id":\([0-9]*\),"class":"[^"]*","name":"Office Laser".*/\1/p')
[ -n "$ID" ] || { echo "demo: Office Laser is not in the printer list" >&2; exit 1; }

say "kvremote props (finishing features through the PrintTicket stand-in and RUZurerUzuzir.dll)"
for NAME in "Finishing Centre" "Booklet Maker"; do
  PID=$("${REMOTE[@]}" --json list | sed -n "s/.*\"id\":\([0-9]*\),\"class\":\"[^\"]*\",\"name\":\"$NAME\".*/\1/p")
  [ -n "$PID" ] && "${REMOTE[@]}" props "$PID"
done

say "kvremote status $ID"
"${REMOTE[@]}" status "$ID"

say "kvremote print $ID sample.ps"
MARK=$DEMO/.before-print
touch "$MARK"
sleep 1  # so that files written by the job are newer than the mark
"${REMOTE[@]}" print "$ID" "$SAMPLE" --name "Demo page"

stop_host
trap - EXIT
say "kvhost log"
cat "$DEMO/kvhost.log"

say "Spooled output"
# Whatever the job left in the state folder, besides the registry and window state it keeps anyway.
mapfile -t OUTPUT < <(find "$STATE" -type f -newer "$MARK" ! -name '*.reg' ! -name '*.lock' \
                        ! -path '*/windows/*' ! -path '*/objects/*' | sort)
if [ ${#OUTPUT[@]} -eq 0 ]; then
  echo "The job was acknowledged packet by packet, but no spooled file was written: the printer output"
  echo "object that writes jobs into the spooler stand-in is not part of this build yet."
else
  for f in "${OUTPUT[@]}"; do
    echo "--- $f ($(stat -c %s "$f") bytes)"
    if cmp -s "$f" "$SAMPLE"; then
      echo "    (byte for byte the sample document; its first lines:)"
      head -n 6 "$f" | sed 's/^/    /'
    elif LC_ALL=C grep -qI . "$f"; then
      head -c 2000 "$f"; echo
    else
      od -A d -t x1 "$f" | head -8
    fi
  done
fi
echo
echo "State folder: $STATE"
