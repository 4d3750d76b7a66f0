#!/bin/sh
# The Linux browser of the Windows tests' Wine prefix (scripts/wine-run.sh names it in Wine's
# WineBrowser settings): what a Windows program hands to ShellExecute as a web address reaches
# this script instead of a real browser, which appends it to $OSTREL_URL_LOG (default: a file
# in the prefix). Nothing is opened, nothing leaves the machine.
log=${OSTREL_URL_LOG:-${WINEPREFIX:-/tmp}/opened-urls.log}
printf '%s\n' "$1" >>"$log"
