#!/usr/bin/env python3
"""Writes the demo style "QOR-50-0001" and its main product "QOR-10-0001".

  QORMediaServer/QOR-50-0001/   the style: its own BuildRequirements.xml and BuildAssembly.xml
  QORMediaServer/QOR-10-0001/   the movie: BuildRequirements.xml, Storyboard.xml, Sample.xml and
                                 the style's pictures in Media/
  Resource.QOR_en_US/BuildRequirements.xml   the photo layout: one drop zone per photo slot

The documents carry no DOCTYPE: they are data of the installation, read with or without
validation. Pictures are drawn with the skin generator's canvas.
"""

import os
import sys

sys.dont_write_bytecode = True

import make_skin as skin

DEMO = skin.DEMO
MEDIA = os.path.join(DEMO, "QORMediaServer")
STYLE = os.path.join(MEDIA, "QOR-50-0001")
MOVIE = os.path.join(MEDIA, "QOR-10-0001")
PHOTO_SLOTS = 40


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\r\n") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + text)
    os.replace(tmp, path)


def pictures():
    media = os.path.join(MOVIE, "Media")
    os.makedirs(media, exist_ok=True)
    bg = skin.Canvas(720, 480)
    bg.vgradient(0, 0, 720, 480, skin.SLATE_LIGHT, skin.SLATE_DARK)
    bg.fill(0, 440, 720, 444, skin.TEAL)
    bg.png(os.path.join(media, "Background.png"))
    thumb = skin.draw_icon(160, 120, "photo")
    thumb.frame(0, 0, 160, 120, skin.TEAL, 3)
    thumb.png(os.path.join(media, "Thumbnail.png"))
    cover = skin.Canvas(540, 400, skin.PAPER)
    cover.fill(0, 0, 540, 60, skin.TEAL)
    cover.rounded(40, 90, 500, 360, 10, skin.SLATE_LIGHT)
    cover.png(os.path.join(media, "Collateral.png"))
    for i in range(1, 4):
        photo = skin.draw_icon(640, 480, "photo")
        photo.fill(0, 0, 640, 40 * i, skin.TEAL_LIGHT, 90)
        photo.png(os.path.join(media, "Stock%d.png" % i))


def style_documents():
    write(os.path.join(STYLE, "BuildRequirements.xml"),
          '<BuildRequirements sku="QOR-50-0001" label="Classic" tier="STYLE"\n'
          '\tthumbnail="..\\QOR-10-0001\\Media\\Thumbnail.png"/>\n')
    write(os.path.join(STYLE, "BuildAssembly.xml"),
          '<BuildResource id="QOR-50-0001" sku="QOR-50-0001" label="Classic" tier="ASSEMBLY">\n'
          '\t<BuildResource sku="QOR-10-0001" label="Photo movie" use="presentation"/>\n'
          '</BuildResource>\n')


def movie_documents():
    write(os.path.join(MOVIE, "BuildRequirements.xml"), """\
<BuildRequirements sku="QOR-10-0001" label="Photo movie" copies="1" jobNumber=""
\tburnFormat="DVD-NTSC" sample="Media\\Thumbnail.png" thumbnail="Media\\Thumbnail.png">
\t<SceneRequirements id="PRODUCTION_PHOTOS" label="Your photos">
\t\t<ImageRequirements id="PHOTO" label="Photo" use="required" minOccurs="10" maxOccurs="%d"/>
\t</SceneRequirements>
\t<SceneRequirements id="PRODUCTION_MUSIC" label="Your music">
\t\t<AudioRequirements id="SONG" label="Song" outputRefId="DVD_USER_AUDIO1"
\t\t\tdefaultValue="//qor_localserver/QORAudioServer/QOR-20-0001/src.mp3"/>
\t</SceneRequirements>
\t<SceneRequirements id="PRODUCTION_COLLATERAL" label="Your cover">
\t\t<TextRequirements id="TITLE" label="Title of your movie" use="required"
\t\t\toutputRefId="DVD_TITLE" defaultValue="My Movie" maxLength="40"/>
\t\t<ImageRequirements id="COVER" label="Cover photo" outputRefId="DVD_USER_PHOTO1"
\t\t\tuse="optional"/>
\t\t<DVD_COLLATERAL_PREVIEW id="COLLATERAL_SAMPLE" foregroundImage="Media\\Collateral.png"/>
\t</SceneRequirements>
</BuildRequirements>
""" % PHOTO_SLOTS)
    write(os.path.join(MOVIE, "Storyboard.xml"), """\
<Storyboard sku="QOR-10-0001-STORYBOARD" label="Photo movie" aspectRatio="4:3"
\tthumbnail="Media\\Thumbnail.png">
\t<Presentation id="MAIN" label="Classic">
\t\t<Scene id="OPENING" label="Opening" flags="chapter-mark">
\t\t\t<Image id="BACKGROUND" src="Media\\Background.png" flags="stock-media"/>
\t\t\t<Text id="TITLE" label="Title" caption="My Movie"/>
\t\t</Scene>
\t\t<Scene id="PHOTOS" label="Photos" flags="time-dynamic">
\t\t\t<Image id="PHOTO" label="Photo"/>
\t\t</Scene>
\t\t<Audio id="SONG" label="Song" refSku="QOR-20-0001"/>
\t</Presentation>
</Storyboard>
""")
    write(os.path.join(MOVIE, "Sample.xml"), """\
<Presentation sku="QOR-10-0001-SAMPLE" tier="SAMPLE" label="Photo movie sample"
\tthumbnail="Media\\Thumbnail.png">
\t<Scene id="SAMPLE" label="Sample" flags="stock-media">
\t\t<Image id="SAMPLE1" src="Media\\Stock1.png"/>
\t\t<Image id="SAMPLE2" src="Media\\Stock2.png"/>
\t\t<Image id="SAMPLE3" src="Media\\Stock3.png"/>
\t\t<Text id="TITLE" caption="Classic"/>
\t</Scene>
\t<Audio id="SONG" refSku="QOR-20-0001"/>
</Presentation>
""")


def photo_layout():
    # Eight columns of five rows of drop zones in the requirements window's area.
    lines = ['<BuildRequirements label="Photo layout" thumbnail="Skin\\Images\\IMG_YOURPHOTO.png">']
    for i in range(PHOTO_SLOTS):
        col, row = i % 8, i // 8
        x1, y1 = 40 + col * 116, 120 + row * 100
        lines.append('\t<ImageRequirements id="%03d">' % (i + 1))
        lines.append('\t\t<DropZone id="%03d" x1="%d" y1="%d" x2="%d" y2="%d"/>'
                     % (i + 1, x1, y1, x1 + 104, y1 + 78))
        lines.append('\t</ImageRequirements>')
    lines.append('</BuildRequirements>')
    write(os.path.join(skin.RES, "BuildRequirements.xml"), "\n".join(lines) + "\n")


def main():
    pictures()
    style_documents()
    movie_documents()
    photo_layout()


if __name__ == "__main__":
    main()
