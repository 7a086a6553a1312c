# Sourced by run-tests.sh and run-bench.sh: fail early, and plainly, when something they need
# is missing instead of deep inside a WebDriver error.
binary=${TARVOLEN_BINARY:-../build/tarvolen}
missing=()
[[ -x $binary ]] || missing+=("the application binary $binary (build it first)")
[[ -d node_modules/selenium-webdriver ]] || missing+=("e2e node modules (run 'npm ci' in e2e/)")
for tool in node Xvfb dbus-daemon dbus-monitor /usr/bin/WebKitWebDriver; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
  printf '%s: missing %s\n' "$(basename "$0")" "${missing[@]}" >&2
  exit 1
fi
