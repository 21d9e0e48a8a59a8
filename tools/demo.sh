#!/bin/sh
# The everyday smoke run: report and convert the bundled samples into out/.
set -e
build=${1:-build}
echo "--- what the samples hold: tjconvert --info samples/*"
"$build/bin/tjconvert" --info samples/*
echo "--- converting them: tjconvert -o out samples/*"
"$build/bin/tjconvert" -o out samples/*
