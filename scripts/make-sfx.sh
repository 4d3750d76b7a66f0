#!/usr/bin/env bash
# Synthesises the HUD's sound effects into SFX/ with sox (and lame for the MP3 encoding):
#   HUD.mp3    quiet ambient loop (8 s, starts and ends silent so the repeats join smoothly)
#   Think.mp3  soft pulsing loop while the assistant works (2 s)
#   Done.mp3   short rising two-note chime
#   Error.mp3  short falling two-tone buzz
# The files are committed; run this again only to change them. Needs sox and lame.
set -euo pipefail

out_dir="${1:-$(cd "$(dirname "$0")/.." && pwd)/SFX}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out_dir"

rate=44100
tone() {  # tone FILE SECONDS SYNTH-ARGS... : one mono tone
  local file="$1" seconds="$2"
  shift 2
  sox -n -r "$rate" -c 1 -b 16 "$work/$file" synth "$seconds" "$@"
}
encode() {  # encode WAV MP3
  lame --quiet -m m -b 96 --resample 44.1 "$work/$1" "$out_dir/$2"
}

# Ambient: a low drone (A2 with its fifth and octave), slowly breathing, with a faint shimmer.
tone drone1.wav 8 sine 110 tremolo 0.25 40
tone drone2.wav 8 sine 164.81 tremolo 0.125 60
tone drone3.wav 8 sine 220 tremolo 0.5 50
tone shimmer.wav 8 sine 880 tremolo 0.375 90
sox -m -v 0.5 "$work/drone1.wav" -v 0.3 "$work/drone2.wav" -v 0.22 "$work/drone3.wav" \
  -v 0.05 "$work/shimmer.wav" "$work/hud_mix.wav" lowpass 1400 fade t 1.5 8 1.5 gain -n -14
encode hud_mix.wav HUD.mp3

# Thinking: a soft tone pulsing four times a second over a quiet bed.
tone think1.wav 2 sine 523.25 tremolo 4 85
tone think2.wav 2 sine 784 tremolo 2 70
sox -m -v 0.6 "$work/think1.wav" -v 0.25 "$work/think2.wav" "$work/think_mix.wav" \
  lowpass 2500 fade h 0.15 2 0.15 gain -n -12
encode think_mix.wav Think.mp3

# Success: two bright plucked notes a fifth apart.
tone done1.wav 0.22 pluck 880
tone done2.wav 0.45 pluck 1318.5
sox "$work/done1.wav" "$work/done2.wav" "$work/done_mix.wav" fade q 0.005 0.67 0.2 gain -n -6
encode done_mix.wav Done.mp3

# Error: two falling square tones, softened.
tone err1.wav 0.18 square 330
tone err2.wav 0.32 square 220
sox "$work/err1.wav" "$work/err2.wav" "$work/err_mix.wav" lowpass 1800 fade q 0.01 0.5 0.12 gain -n -8
encode err_mix.wav Error.mp3

ls -l "$out_dir"/*.mp3
