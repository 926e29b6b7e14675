// The printer's web page in a label user's words: the names of the vendor
// attributes, their values and the label sizes, as PAPPL's web pages look
// them up ("attribute" and "attribute.value").
#pragma once

namespace dotplan::printer {

constexpr const char* kEnglishStrings = R"strings(
"dot-compression" = "Dot file compression";
"dot-compression.packbits" = "PackBits (revision 2)";
"dot-compression.pairs" = "Count and value pairs (revision 1)";
"dot-make-black" = "Make black below (of 255; 0 is off)";
"dot-add-white" = "Add white (0 to 200; 0 is off)";
"dot-gamma" = "Gamma in hundredths (100 is 1.00, off; 180 is 1.80)";
"dot-trim" = "Trim white rows above and below the artwork";
"dot-trim-top" = "White rows kept above (when trimming)";
"dot-trim-bottom" = "White rows kept below (when trimming)";
"media-type.labels" = "Labels";
"media-type.continuous" = "Continuous";
"media-source.main-roll" = "Roll";
"media.na_index-4x6_4x6in" = "4 x 6 in label";
"media.oe_2x1-label_2x1in" = "2 x 1 in label";
"media.oe_3x2-label_3x2in" = "3 x 2 in label";
"media.oe_4x2-label_4x2in" = "4 x 2 in label";
"media.oe_4x3-label_4x3in" = "4 x 3 in label";
"media.om_62x100-label_62x100mm" = "62 x 100 mm label";
"media.om_100x150-label_100x150mm" = "100 x 150 mm label";
)strings";

}  // namespace dotplan::printer
