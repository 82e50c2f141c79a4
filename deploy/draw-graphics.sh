#!/usr/bin/env bash
# Draws the images that the pages show under /Quarvex/graphics/ into
# deploy/graphics/. The GIFs are committed, so this only needs running after a
# change here. Needs ImageMagick 6 (Debian package imagemagick) and the DejaVu
# fonts (fonts-dejavu-core).
#
# Icons are drawn on a 128x128 canvas and scaled down to 32x32, which gives
# smooth edges without hand-tuning every pixel.
set -euo pipefail

out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/graphics"
font_dir=/usr/share/fonts/truetype/dejavu
bold="$font_dir/DejaVuSans-Bold.ttf"
plain="$font_dir/DejaVuSans.ttf"

# Another program named convert may come first on PATH; insist on ImageMagick.
convert_bin="${CONVERT:-/usr/bin/convert}"
if ! "$convert_bin" -version 2>/dev/null | grep -q ImageMagick; then
  echo "draw-graphics: ImageMagick's convert not found at $convert_bin" >&2
  echo "  install it with: apt-get install imagemagick fonts-dejavu-core" >&2
  exit 1
fi
for f in "$bold" "$plain"; do
  [[ -f $f ]] || { echo "draw-graphics: font $f missing (apt-get install fonts-dejavu-core)" >&2; exit 1; }
done
mkdir -p "$out"

# icon NAME DRAW-ARGS...: draws on a white 128x128 canvas, writes NAME.gif at 32x32.
icon() {
  local name=$1
  shift
  "$convert_bin" -size 128x128 xc:white "$@" \
    -resize 32x32 +repage -strip "$out/$name.gif"
}

ink='#0606A0' # the page text colour

# A person: head and shoulders.
icon user \
  -fill "$ink" -stroke none \
  -draw 'circle 64,38 64,14' \
  -draw 'ellipse 64,124 46,56 180,360'

# Three people, the one in front darker.
icon group \
  -fill '#6A7FD0' -stroke none \
  -draw 'circle 32,36 32,18' -draw 'ellipse 32,104 28,40 180,360' \
  -draw 'circle 96,36 96,18' -draw 'ellipse 96,104 28,40 180,360' \
  -fill "$ink" -stroke white -strokewidth 4 \
  -draw 'circle 64,52 64,30' -draw 'ellipse 64,132 38,50 180,360'

# A padlock: a secure area.
icon area \
  -fill none -stroke '#505050' -strokewidth 14 \
  -draw 'path "M 36,62 L 36,42 A 28,28 0 0 1 92,42 L 92,62"' \
  -fill '#E0A800' -stroke '#805800' -strokewidth 4 \
  -draw 'roundrectangle 18,58 110,122 10,10' \
  -fill '#303030' -stroke none \
  -draw 'circle 64,82 64,72' -draw 'polygon 58,84 70,84 74,108 54,108'

# A key: a privilege.
icon priv \
  -fill none -stroke '#B08000' -strokewidth 14 \
  -draw 'circle 36,64 36,40' \
  -fill '#B08000' -stroke none \
  -draw 'rectangle 58,57 122,71' \
  -draw 'rectangle 96,71 106,92' -draw 'rectangle 112,71 122,98'

# A door with an arrow leaving it.
icon logout \
  -fill '#8B5A2B' -stroke '#4A2E12' -strokewidth 4 \
  -draw 'rectangle 12,10 64,120' \
  -fill '#F0D040' -stroke none -draw 'circle 54,66 54,60' \
  -fill '#C01818' \
  -draw 'rectangle 62,56 98,76' \
  -draw 'polygon 94,38 124,66 94,94'

# A plus sign.
icon add \
  -fill '#1A9A1A' -stroke none \
  -draw 'roundrectangle 52,12 76,116 6,6' \
  -draw 'roundrectangle 12,52 116,76 6,6'

# A cross.
icon delete \
  -fill none -stroke '#D01010' -strokewidth 24 -draw 'stroke-linecap round' \
  -draw 'line 24,24 104,104' -draw 'line 104,24 24,104'

# A pencil.
icon edit \
  -fill '#F0C020' -stroke '#705000' -strokewidth 4 \
  -draw 'polygon 90,10 118,38 44,112 16,84' \
  -fill '#F0D8B0' -draw 'polygon 16,84 44,112 8,120' \
  -fill '#303030' -stroke none -draw 'polygon 8,120 12,106 22,116' \
  -fill '#E06080' -stroke '#705000' -strokewidth 4 -draw 'polygon 90,10 118,38 106,50 78,22'

# An eye.
icon view \
  -fill white -stroke "$ink" -strokewidth 8 \
  -draw 'path "M 6,64 Q 64,4 122,64 Q 64,124 6,64 Z"' \
  -fill '#2F7FD0' -stroke none -draw 'circle 64,64 64,40' \
  -fill black -draw 'circle 64,64 64,52' \
  -fill white -draw 'circle 56,56 56,50'

# The banner: the product name on a blue band.
"$convert_bin" -size 60x400 gradient:'#0606A0'-'#3A7AE0' -rotate -90 \
  -font "$bold" -pointsize 34 -fill white -stroke none \
  -gravity west -annotate +62+0 'Vantry' \
  -font "$plain" -pointsize 12 -fill '#E0E8FF' \
  -gravity southeast -annotate +12+8 'Authentication Management' \
  -fill none -stroke white -strokewidth 4 -gravity northwest \
  -draw 'circle 28,30 28,18' \
  -fill white -stroke none \
  -draw 'rectangle 38,28 56,32' -draw 'rectangle 50,32 53,39' -draw 'rectangle 44,32 47,37' \
  +repage -strip "$out/banner.gif"

echo "draw-graphics: wrote the images to $out"
