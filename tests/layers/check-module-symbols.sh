#!/usr/bin/env bash
# The shipped module holds no code that exists only for tests: no symbol of the test tree (its
# namespace kv::test, the stand-in's test controls (every ...ForTesting and the spooler's, registry's,
# message boxes' and menus' controls), the recording printer output the protocol tests hand to their engines, the
# printer output's former test hook), and no source of the module includes a header of the test tree.
# Usage: check-module-symbols.sh path/to/libkvclnt.so
set -u
module=${1:?usage: check-module-symbols.sh MODULE}
cd "$(dirname "$0")/../.."
symbols=$(nm -C "$module" 2>/dev/null) || { echo "nm cannot read $module"; exit 1; }
# An empty or stripped table would pass every search below.
grep -q 'CPrinterObj::OpenPrintStream' <<<"$symbols" || { echo "$module has no usable symbol table"; exit 1; }
bad=0
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "test-only symbol in the module: $hit"
  bad=1
done < <(grep -E 'kv::test::|TestAccess|ForTesting|printobj_seam|RecordingPrintOutput|RecordedOutputs|PrintObjTestHook' <<<"$symbols")
# The stand-in machine's test controls are built into the test tree's kv_test_interface only.
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "test control in the module: $hit"
  bad=1
done < <(grep -E 'kv::platform::(spooler::(AddPrinter|RemovePrinter|RenamePrinter|ChangePrinter|FailCall|CallCount|LoadFromText)|registry::(InjectFault|Reset\(\))|QueueMessageBoxAnswer|MessageBoxLog|TrayCalls|LiveMenuCount)' <<<"$symbols")
while IFS= read -r hit; do
  echo "$hit: a module source includes the test tree"
  bad=1
done < <(grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"tests/' --include='*.h' --include='*.cpp' \
           platform foundation config capabilities printers protocol ui signin host 2>/dev/null)
if [ "$bad" -eq 0 ]; then echo "module: no test-only code"; fi
exit "$bad"
