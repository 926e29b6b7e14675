# The benchmark inputs, made the same way every time: a photographic label
# (plasma fractal, fixed seed) and a label-like one (white with coloured
# artwork), both 2400 x 3600, uncompressed RGB. Sourced with $work (their
# folder) and $convert (ImageMagick's convert) set.
# (bench/run.sh adds their copies doubled across for ImageMagick's 600 dpi
# comparison, and the eight ink colours as ImageMagick's palette.)
tiff_out=(-alpha off -depth 8 -type TrueColor -compress none)
[ -f "$work/photo.tif" ] || $convert -seed 7 -size 2400x3600 plasma:fractal "${tiff_out[@]}" "$work/photo.tif"
[ -f "$work/label.tif" ] || $convert -size 2400x3600 xc:white \
    -fill '#1f6fd0' -draw 'rectangle 200,300 2200,900' \
    -fill '#e03020' -draw 'circle 1200,2000 1200,1450' \
    -fill '#20a040' -draw 'polygon 300,3300 1200,2600 2100,3300' \
    -fill '#f0c000' -draw 'roundrectangle 400,1100 2000,1300 40,40' \
    -fill '#303030' -draw 'rectangle 200,3400 2200,3450' "${tiff_out[@]}" "$work/label.tif"
