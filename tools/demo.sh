#!/bin/sh
# The everyday smoke run: report and convert the bundled samples into out/.
set -e
build=${1:-build}
"$build/bin/tjconvert" --info samples/*
"$build/bin/tjconvert" -o out samples/*
