# Converts a WOFF2 font to TrueType: WoffToTtf.py <in.woff2> <out.ttf>
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
font.flavor = None
font.save(sys.argv[2])
