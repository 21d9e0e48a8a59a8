#!/bin/sh
# Runs tjconvert on the bundled samples: the everyday smoke test.
set -e
build=${1:-build}
mkdir -p out
"$build/bin/tjconvert" --info samples/*
