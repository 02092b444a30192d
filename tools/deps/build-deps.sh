#!/usr/bin/env bash
# Placeholder until the dependency recipe lands: prints the (empty) prefix.
set -eu
prefix="${XDG_CACHE_HOME:-$HOME/.cache}/nimbal-deps/none"
mkdir -p "$prefix"
echo "$prefix"
