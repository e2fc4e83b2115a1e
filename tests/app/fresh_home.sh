# Sourced by the scripts that start the real program: a home and settings
# folder of its own for each run, removed with the program at the end.
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME"
