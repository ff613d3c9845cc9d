# Sourced by the whole-run benchmark scripts from the worktree's top: sets
# `bin` to the absolute path of the updater named by $1 (default the release
# build, built first when missing) and `work` to a scratch folder removed on
# exit.
bin=${1:-build/release/updater}
if [ ! -x "$bin" ]; then
    echo "building $bin"
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j "$(nproc)" --target updater >/dev/null
fi
bin=$(realpath "$bin")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
