#!/usr/bin/env python3
"""Writes the demo style "QOR-50-0001" and its products.

  QORMediaServer/QOR-50-0001/   the style: its own BuildRequirements.xml and BuildAssembly.xml
  QORMediaServer/QOR-10-0001/   the movie: BuildRequirements.xml, Storyboard.xml (about two
                                 minutes with 40 photos), Sample.xml, Layout.xml (the disc with
                                 its menu and navigator) and the style's pictures in Media/
  QORMediaServer/QOR-11-0001/   the photobook: 22 pages, and Media/Sample.png (the finished book)
  QORMediaServer/QOR-13-0001/   the poster: 20 photos, and Media/Sample.png (the finished poster)
  DemoServices/OfferedStyles/QORMediaServer/QOR-50-0002, QOR-10-0002/   the second style
                                 "Sunset" with its movie, offered by the demo services for
                                 download and not installed
  Resource.QOR_en_US/BuildRequirements.xml   the photo layout: one drop zone per photo slot,
                                 inside the 1000 x 406 requirements window, whose background
                                 is Skin/Images/PhotoLayout.png with the zones' places drawn

To add to the movie (an effect, a clip, a sound), extend movie_storyboard(): render() and
effect() write the elements, SHOTS lists the photo transitions.

The documents carry no DOCTYPE: they are data of the installation, read with or without
validation. Pictures are drawn with the skin generator's canvas.
"""

import math
import os
import re
import shutil
import sys

sys.dont_write_bytecode = True

import make_skin as skin

DEMO = skin.DEMO
MEDIA = os.path.join(DEMO, "QORMediaServer")
STYLE = os.path.join(MEDIA, "QOR-50-0001")
MOVIE = os.path.join(MEDIA, "QOR-10-0001")
BOOK = os.path.join(MEDIA, "QOR-11-0001")
POSTER = os.path.join(MEDIA, "QOR-13-0001")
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
    for i in range(1, 4):
        photo = skin.draw_icon(640, 480, "photo")
        photo.fill(0, 0, 640, 40 * i, skin.TEAL_LIGHT, 90)
        photo.png(os.path.join(media, "Stock%d.png" % i))
    closing = skin.Canvas(720, 480)
    closing.vgradient(0, 0, 720, 480, skin.SLATE_DARK, skin.SLATE)
    closing.fill(0, 36, 720, 40, skin.TEAL)
    closing.png(os.path.join(media, "Closing.png"))
    page = skin.Canvas(720, 540, skin.PAPER)
    page.fill(356, 0, 364, 540, skin.PAPER_DARK)
    page.png(os.path.join(media, "Page.png"))


def style_documents():
    write(os.path.join(STYLE, "BuildRequirements.xml"),
          '<BuildRequirements sku="QOR-50-0001" label="Classic" tier="STYLE"\n'
          '\tthumbnail="..\\QOR-10-0001\\Media\\Thumbnail.png"/>\n')
    products = "".join('\t<BuildResource sku="%s" label="%s" use="%s"/>\n' % p
                       for p in (("QOR-10-0001", "Photo movie", "presentation"),
                                 ("QOR-11-0001", "Photobook", "photobook"),
                                 ("QOR-13-0001", "Poster", "poster")))
    write(os.path.join(STYLE, "BuildAssembly.xml"),
          '<BuildResource id="QOR-50-0001" sku="QOR-50-0001" label="Classic" tier="ASSEMBLY">\n'
          + products + '</BuildResource>\n')


# ---- pieces of the style documents -------------------------------------------------------------
# Each helper returns the XML of one element, indented by the caller. Times are seconds, positions
# and sizes percent of the frame, as the render nodes and effects read them.

def render(**attrs):
    return "<Render%s/>" % "".join(' %s="%s"' % (k, v) for k, v in attrs.items())


def effect(name, **attrs):
    return "<%s %s/>" % (name, " ".join('%s="%s"' % (k, v) for k, v in attrs.items()))


def indent(lines, depth):
    return "".join("\t" * depth + line + "\n" for line in lines)


# The transitions of the photo shots: each prototype scene of the copy template shows one photo
# with a different transform effect, so that consecutive photos alternate their movement.
SHOT_SECONDS = 4
SHOT_OVERLAP = 1
SHOTS = [
    ("ZOOM_IN", [effect("ZoomEffect", startSize="100", endSize="125", startX="50", startY="50"),
                 effect("FadeEffect", startAlpha="0", endAlpha="100", duration="1")]),
    ("PAN", [effect("MotionEffect", startX="-4", startY="0", endX="4", endY="0"),
             effect("FadeEffect", startAlpha="0", endAlpha="100", duration="1")]),
    ("TURN", [effect("RotateEffect", startZ="-6", endZ="0", duration="2"),
              effect("SizeEffect", startSize="80", endSize="100", duration="2"),
              effect("FadeEffect", startAlpha="0", endAlpha="100", duration="1")]),
    ("WIPE", [effect("WipeEffect", startX="0", startY="0", startWidth="0", startHeight="100",
                     endWidth="100", duration="1.5"),
              effect("ZoomEffect", startSize="110", endSize="100", startX="50", startY="50")]),
]


# ---- the movie's looks, clip and sound -----------------------------------------------------------
# The drawing and shader effects, the stock clip and the sound clip (demo/tools/make_clips.sh makes
# Media/Clip.mp4 and Media/Chime.mp3) that the movie shows off, each in one place.

def photo_look():
    """What every photo shot wears besides its movement: a white border and a soft drop shadow."""
    return [effect("FrameEffect", depth="3", color="#FFFFFF"),
            effect("ShadowEffect", depth="8", startAlpha="55", startX="45")]


def title_look():
    """A shadow under the titles, so they read over any photo."""
    return [effect("ShadowEffect", depth="4", startAlpha="70", startX="45")]


def with_title_look(text):
    """A title written by title_text() with title_look() added before its end tag."""
    head, tail = text.rsplit("\t\t\t</Text>", 1)
    return head + indent(["\t" + e for e in title_look()], 3) + "\t\t\t</Text>" + tail


def opening_background():
    """The opening's background, softly blurred (the blur reads Effects/Blur.fx)."""
    return indent(['<Image id="OPENING_BACKGROUND" src="Media\\Background.png"'
                   ' addSetting="stock-media">',
                   "\t" + effect("BlurEffect", filterType="Blur", startLevel="45",
                                 endLevel="45"),
                   "</Image>"], 2)


def cover_look():
    """The cover photo: warmed by the red-enhance pixel shader, with the photos' border."""
    return indent([effect("FilterEffect", addFilter="red-enhance"),
                   effect("FrameEffect", depth="3", color="#FFFFFF")], 3)


def opening_chime():
    """A bell as the title appears."""
    return indent(['<Audio id="OPENING_CHIME" label="Chime" src="Media\\Chime.mp3"'
                   ' addSetting="stock-media">',
                   "\t" + render(startTime="0.5", duration="2"),
                   "</Audio>"], 2)


def closing_clip():
    """The closing plays the stock clip behind "The End", masked to cinema bars by the
    movie-mask pixel shader; the clip loops to the end of the scene."""
    return indent(['<Video id="CLOSING_CLIP" label="Clip" src="Media\\Clip.mp4"'
                   ' addSetting="stock-media">',
                   "\t" + render(startTime="0", centerX="50", centerY="50", width="100",
                                 height="100", addSetting="loop"),
                   "\t" + effect("FilterEffect", addFilter="movie-mask"),
                   "</Video>"], 2)


def photo_shot(name, effects):
    return indent(['<Scene id="SHOT_%s" label="Photo">' % name,
                   "\t" + render(duration=SHOT_SECONDS, overlapTime=SHOT_OVERLAP),
                   '\t<Image id="PHOTO_%s" label="Photo" src="EMPTY.TIF">' % name,
                   "\t\t" + render(centerX="50", centerY="50", width="86", height="86",
                                    justify="vt-natural,hz-natural", addFilter="smooth-edge"),
                   ] + ["\t\t" + e for e in effects + photo_look()] + [
                   "\t</Image>",
                   "</Scene>"], 3)


def title_text(ident, caption, start, seconds, size, y, stock=False, fades=True):
    """A caption; it fades in over its first second and out over its last unless fades is
    False. Print storyboards (photobook, poster) pass False: their pages are captured as single
    frames at the start of a chapter, where a fading title would still be invisible."""
    setting = ' addSetting="stock-media"' if stock else ""
    fade = ["\t" + effect("FadeEffect", startAlpha="0", endAlpha="100", duration="1"),
            "\t" + effect("FadeEffect", startAlpha="100", endAlpha="0", startTime="-1")]
    return indent(['<Text id="%s" src="caption" caption="%s"%s>' % (ident, caption, setting),
                   "\t" + render(startTime=start, duration=seconds, addSetting="time-transparent",
                                 centerX="50", centerY=y, width="90", height="20",
                                 fontName="Liberation Sans", fontSize=size, fontColor="#F2F4F7"),
                   ] + (fade if fades else []) + ["</Text>"], 3)


def movie_storyboard():
    """About two minutes with 40 photos: the opening (title and cover photo), one shot per photo
    made by the copy template (4 s each, 1 s overlap), the closing, and the song under it all."""
    shots = "".join(photo_shot(n, e) for n, e in SHOTS)
    return """\
<Storyboard sku="QOR-10-0001-STORYBOARD" label="Photo movie" captureFormat="DVD-NTSC"
\tframeWidth="720" frameHeight="480" frameRate="29.97" bitRate="6000000" aspectRatio="4,3"
\taddSetting="time-dynamic" thumbnail="Media\\Thumbnail.png">
\t%(root)s
\t<Scene id="OPENING" label="Opening" addSetting="chapter-mark">
\t\t%(opening)s
%(background)s\t\t<Image id="DVD_USER_PHOTO1" label="Cover photo" src="EMPTY.TIF" addSetting="read-only">
\t\t\t%(cover)s
\t\t\t%(coverfade)s
%(coverlook)s\t\t</Image>
%(title)s%(chime)s\t</Scene>
\t<Scene id="PHOTOS" label="Your photos" addSetting="chapter-mark,time-dynamic">
\t\t%(photos)s
\t\t<CopyTemplate id="PHOTO_SHOTS" label="Photo shots" seriesType="sequential">
%(shots)s\t\t</CopyTemplate>
\t</Scene>
\t<Scene id="CLOSING" label="The end" addSetting="chapter-mark">
\t\t%(closing)s
\t\t<Image id="CLOSING_BACKGROUND" src="Media\\Closing.png" addSetting="stock-media"/>
%(clip)s%(end)s\t</Scene>
%(songs)s</Storyboard>
""" % {
        "root": render(duration="1"),
        "opening": render(duration="8", overlapTime="1"),
        "cover": render(startTime="2", duration="5", addSetting="time-transparent", centerX="72",
                        centerY="58", width="36", height="40", addFilter="smooth-edge"),
        "coverfade": effect("FadeEffect", startAlpha="0", endAlpha="100", duration="1"),
        "coverlook": cover_look(),
        "background": opening_background(),
        "chime": opening_chime(),
        "clip": closing_clip(),
        "title": with_title_look(title_text("PRESENTATION_TITLE", "My Movie", "0.5", "7", "44",
                                            "28")),
        "photos": render(),
        "shots": shots,
        "closing": render(duration="6"),
        "end": with_title_look(title_text("CLOSING_TEXT", "The End", "1", "4", "40", "50",
                                          stock=True)),
        "songs": movie_songs(),
    }


def movie_sample():
    """The style's own presentation: stock pictures only, shown before the user adds photos."""
    slides = "".join(indent([
        '<Scene id="SAMPLE%d" label="Sample">' % i,
        "\t" + render(duration="4", overlapTime="1"),
        '\t<Image id="SAMPLE_PHOTO%d" src="Media\\Stock%d.png">' % (i, i),
        "\t\t" + SHOTS[i % len(SHOTS)][1][0],
        "\t</Image>",
        "</Scene>"], 1) for i in range(1, 4))
    return """\
<Presentation sku="QOR-10-0001-SAMPLE" tier="SAMPLE" label="Photo movie sample" captureFormat="PC"
\tframeWidth="720" frameHeight="480" frameRate="29.97" aspectRatio="4,3" addSetting="stock-media,time-dynamic"
\tthumbnail="Media\\Thumbnail.png">
%s%s\t<Audio id="SAMPLE_SONG" refSku="QOR-20-0001">
\t\t%s
\t</Audio>
</Presentation>
""" % (slides, title_text("SAMPLE_TITLE", "Classic", "0.5", "3", "40", "80", stock=True),
       render(startTime="0", endTime="-0.5", addSetting="loop,time-transparent"))


def movie_menu():
    """The disc: a menu over the cover picture whose one button plays the movie."""
    return """\
<Production sku="QOR-10-0001-DISC" label="Photo movie disc" burnFormat="VIDEOTS-NTSC" copies="1">
\t<Menu id="MAIN_MENU" label="Main menu" captureFormat="DVD-NTSC" aspectRatio="4,3">
\t\t%s
\t\t<Image id="MENU_BACKGROUND" src="Media\\Background.png" addSetting="stock-media"/>
%s\t\t<Navigator id="PLAY_MOVIE" label="Play movie" endAction="menu" src="Storyboard.xml"
\t\t\tnavigateLeft="PLAY_MOVIE" navigateRight="PLAY_MOVIE">
\t\t\t%s
\t\t</Navigator>
\t</Menu>
</Production>
""" % (render(duration="30", addSetting="loop"),
       title_text("DVD_TITLE", "My Movie", "0", "30", "40", "30").replace("\t\t\t", "\t\t", 1),
       render(centerX="50", centerY="75", width="30", height="10"))


def movie_documents():
    write(os.path.join(MOVIE, "BuildRequirements.xml"), """\
<BuildRequirements sku="QOR-10-0001" label="Photo movie" copies="1" jobNumber=""
\tburnFormat="DVD-NTSC" sample="Media\\Sample.mp4" thumbnail="Media\\Thumbnail.png">
\t<SceneRequirements id="PRODUCTION_PHOTOS" label="Your photos">
\t\t<ImageRequirements id="PHOTO" label="Photo" use="required" minOccurs="10" maxOccurs="%d"/>
\t</SceneRequirements>
%s%s</BuildRequirements>
""" % (PHOTO_SLOTS, movie_music_requirements(), movie_collateral_requirements()))
    write(os.path.join(MOVIE, "Storyboard.xml"), movie_storyboard())
    write(os.path.join(MOVIE, "Sample.xml"), movie_sample())
    write(os.path.join(MOVIE, "Layout.xml"), movie_menu())


# ---- the movie's music and collateral (what the customise page edits) -------------------------

def movie_music_requirements():
    """Two music slots: the song under the movie and a second one the user may choose."""
    return """\
\t<SceneRequirements id="PRODUCTION_MUSIC" label="Your music">
\t\t<AudioRequirements id="SONG" label="Song" outputRefId="DVD_USER_AUDIO1"
\t\t\tdefaultValue="QOR-20-0001"/>
\t\t<AudioRequirements id="SONG2" label="Second song" outputRefId="DVD_USER_AUDIO2"
\t\t\tdefaultValue="QOR-20-0002"/>
\t</SceneRequirements>
"""


def song_seconds(sku):
    """The length of a demo song in seconds, as make_songs.py wrote it into the song's document."""
    with open(os.path.join(DEMO, "QORAudioServer", sku, "xlink.xml"), encoding="utf-8") as f:
        match = re.search(r'\bduration="([0-9.]+)"', f.read())
    if not match:
        raise SystemExit("no duration in the song document of %s: run make_songs.py first" % sku)
    return match.group(1)


def movie_songs():
    """The music under the whole movie, one element per music slot: the first song plays once
    from the start, the second follows where the first ends and repeats to the end; the music
    stops half a second before the movie and fades out over its last three seconds.

    The first song measures its own file (time-dynamic) and is chained (overlap 0, not
    time-transparent); the second is chained after it, so when the user's request drops another
    song into the first slot the second moves to that song's end. Until a request comes it
    starts where the style's own first song ends. The second song's end stays open (0: the end
    of the music scene), so it loops to the end of the movie."""
    first, second = "QOR-20-0001", "QOR-20-0002"
    return "\n".join([
        '\t<Scene id="MOVIE_MUSIC" label="Your music">',
        "\t\t" + render(startTime="0", endTime="-0.5", addSetting="time-transparent"),
        "\t\t" + effect("FadeEffect", startAlpha="100", endAlpha="0", startTime="-3"),
        '\t\t<Audio id="DVD_USER_AUDIO1" label="Song" refSku="%s" addSetting="time-dynamic">'
        % first,
        "\t\t\t" + render(startTime="0", overlapTime="0", removeSetting="loop,time-transparent"),
        "\t\t</Audio>",
        '\t\t<Audio id="DVD_USER_AUDIO2" label="Second song" refSku="%s">' % second,
        "\t\t\t" + render(startTime=song_seconds(first), overlapTime="0",
                           removeSetting="time-transparent"),
        "\t\t</Audio>",
        "\t</Scene>", ""])


def movie_collateral_requirements():
    """The DVD case: its title, the cover photo, the case's artwork (backgroundImage) and
    the sample of the finished case (foregroundImage)."""
    return """\
\t<SceneRequirements id="PRODUCTION_COLLATERAL" label="Your cover"
\t\tbackgroundImage="Media\\CollateralBackground.png">
\t\t<TextRequirements id="TITLE" label="Title of your movie" use="required"
\t\t\toutputRefId="DVD_TITLE" defaultValue="My Movie" maxLength="40"/>
\t\t<ImageRequirements id="COVER" label="Cover photo" outputRefId="DVD_USER_PHOTO1"
\t\t\tuse="optional"/>
\t\t<DVD_COLLATERAL_PREVIEW id="COLLATERAL_SAMPLE" foregroundImage="Media\\Collateral.png"/>
\t</SceneRequirements>
"""


def collateral_pictures():
    """The DVD case's artwork behind the customise page's sample, seen flat (600 x 400): the
    back edge, the spine, the front with its title band and the photo window."""
    media = os.path.join(MOVIE, "Media")
    os.makedirs(media, exist_ok=True)
    case = skin.Canvas(600, 400, skin.SLATE_DARK)
    case.fill(0, 0, 100, 400, skin.SLATE)
    case.fill(100, 0, 112, 400, skin.TEAL_DARK)
    case.vgradient(112, 0, 600, 400, skin.SLATE_LIGHT, skin.SLATE_DARK)
    case.fill(112, 0, 600, 56, skin.TEAL)
    # The photo window ends above the bottom sixth, which the customise page crops away.
    case.rounded(160, 84, 552, 316, 8, skin.PAPER)
    case.rounded(170, 94, 542, 306, 6, skin.SLATE_LIGHT)
    case.fill(112, 370, 600, 374, skin.TEAL)
    case.png(os.path.join(media, "CollateralBackground.png"))
    collateral_sample().png(os.path.join(media, "Collateral.png"))


def collateral_sample():
    """The finished DVD case as the pages show it before the user's own is made (540 x 400):
    the customise page crops it to its right five sixths and top five sixths, so the front lies
    there, drawn bold enough to read at a third of its size: the title band with the title's
    lines, the photo window with a landscape; the back, the spine and the case's lower edge lie
    in the parts cropped away."""
    # The case ends 4 pixels below its lower edge; below that the picture is clear, so that the
    # style page (which shows it whole, down to the button band) keeps the band free.
    c = skin.Canvas(540, 400, (0, 0, 0), 0)
    c.fill(0, 0, 540, 344, skin.SLATE_DARK)
    c.fill(0, 0, 84, 344, skin.SLATE)
    c.fill(84, 0, 96, 344, skin.TEAL_DARK)
    c.vgradient(96, 0, 540, 344, skin.SLATE_LIGHT, skin.SLATE_DARK)
    c.fill(96, 0, 540, 64, skin.TEAL)
    c.rounded(160, 16, 476, 34, 6, skin.PAPER)
    c.rounded(220, 42, 416, 52, 4, skin.TEAL_LIGHT)
    c.rounded(128, 82, 512, 318, 8, skin.PAPER)
    x0, y0, x1, y1 = 138, 92, 502, 308
    c.vgradient(x0, y0, x1, y1, (118, 178, 222), (250, 214, 160))
    c.disc(404, 158, 26, (255, 214, 120))
    for x in range(x0, x1):
        far = 242 + 20 * math.sin((x - x0) / 48.0)
        near = 272 + 14 * math.sin((x - x0) / 31.0 + 1.3)
        c.fill(x, int(far), x + 1, y1, (72, 132, 112))
        c.fill(x, int(near), x + 1, y1, (46, 98, 84))
    c.fill(96, 336, 540, 340, skin.TEAL)
    return c


def print_samples():
    """The finished photobook and poster as the cross-sell page shows them beside their prices
    (Media/Sample.png of each, the "COLLATERAL_SAMPLE" of its requirements), drawn at twice the
    size the page gives them, on a transparent ground."""
    for folder in (BOOK, POSTER):
        os.makedirs(os.path.join(folder, "Media"), exist_ok=True)
    book = skin.Canvas(250, 240, alpha=0)
    book.rounded(6, 34, 244, 214, 6, skin.TEAL_DARK)           # the cover under the pages
    for x0 in (12, 127):                                        # the two open pages
        book.fill(x0, 40, x0 + 111, 206, skin.PAPER)
        for y0 in (54, 128):
            book.fill(x0 + 12, y0, x0 + 99, y0 + 62, skin.SLATE_LIGHT)
            book.fill(x0 + 12, y0 + 40, x0 + 99, y0 + 62, skin.TEAL, 150)
    book.fill(123, 40, 127, 206, skin.PAPER_DARK)               # the fold
    book.png(os.path.join(BOOK, "Media", "Sample.png"))
    poster = skin.Canvas(190, 290, alpha=0)
    poster.fill(8, 8, 182, 282, skin.SLATE_DARK)
    poster.vgradient(12, 12, 178, 278, skin.SLATE_LIGHT, skin.SLATE_DARK)
    poster.fill(12, 12, 178, 48, skin.TEAL)                     # the title band
    for i in range(POSTER_COLUMNS * POSTER_ROWS):               # twenty photos, four by five
        col, row = i % POSTER_ROWS, i // POSTER_ROWS
        x0, y0 = 20 + col * 39, 58 + row * 43
        poster.fill(x0, y0, x0 + 33, y0 + 36, skin.PAPER)
        poster.fill(x0 + 2, y0 + 2, x0 + 31, y0 + 34, skin.TEAL_LIGHT if (col + row) % 2
                    else skin.GREY)
    poster.png(os.path.join(POSTER, "Media", "Sample.png"))


BOOK_PAGES = 20  # inner pages of two photos each, between the cover and the back page


def book_documents():
    """The photobook: a cover, twenty pages of two photos and a back page: 22 pages, one chapter
    mark (and one second of the capture) each."""
    pages = []
    for p in range(1, BOOK_PAGES + 1):
        pages.append(indent([
            '<Scene id="PAGE%02d" label="Page %d" addSetting="chapter-mark">' % (p, p),
            "\t" + render(duration="1"),
            '\t<Image id="PAGE%02d_BACK" src="..\\QOR-10-0001\\Media\\Page.png" '
            'addSetting="stock-media"/>' % p,
            '\t<Image id="PAGE%02d_LEFT" src="EMPTY.TIF">' % p,
            "\t\t" + render(centerX="27", centerY="50", width="42", height="70",
                             addSetting="time-transparent"),
            "\t</Image>",
            '\t<Image id="PAGE%02d_RIGHT" src="EMPTY.TIF">' % p,
            "\t\t" + render(centerX="73", centerY="50", width="42", height="70",
                             addSetting="time-transparent"),
            "\t</Image>",
            "</Scene>"], 1))
    write(os.path.join(BOOK, "Storyboard.xml"), """\
<Storyboard sku="QOR-11-0001-STORYBOARD" label="Photobook" captureFormat="PHOTOBOOK" printDpi="300"
\tprintWidth="11" printHeight="8.5" aspectRatio="4,3" addSetting="time-dynamic"
\tthumbnail="..\\QOR-10-0001\\Media\\Thumbnail.png">
\t<Scene id="COVER" label="Cover" addSetting="chapter-mark">
\t\t%s
\t\t<Image id="COVER_BACK" src="..\\QOR-10-0001\\Media\\Background.png" addSetting="stock-media"/>
\t\t<Image id="DVD_USER_PHOTO1" src="EMPTY.TIF" addSetting="read-only">
\t\t\t%s
\t\t</Image>
%s\t</Scene>
%s\t<Scene id="BACK" label="Back" addSetting="chapter-mark">
\t\t%s
\t\t<Image id="BACK_PAGE" src="..\\QOR-10-0001\\Media\\Closing.png" addSetting="stock-media"/>
\t</Scene>
</Storyboard>
""" % (render(duration="1"),
       render(centerX="50", centerY="58", width="60", height="60", addSetting="time-transparent"),
       title_text("PRESENTATION_TITLE", "My Photobook", "0", "1", "40", "18", fades=False),
       "".join(pages), render(duration="1")))
    write(os.path.join(BOOK, "BuildRequirements.xml"), """\
<BuildRequirements sku="QOR-11-0001" label="Photobook" copies="1" jobNumber=""
\tthumbnail="..\\QOR-10-0001\\Media\\Thumbnail.png">
\t<SceneRequirements id="PRODUCTION_PHOTOS" label="Your photos">
\t\t<ImageRequirements id="PHOTO" label="Photo" use="required" minOccurs="10" maxOccurs="%d"/>
\t</SceneRequirements>
\t<SceneRequirements id="PRODUCTION_COLLATERAL" label="Your cover">
\t\t<TextRequirements id="TITLE" label="Title of your book" outputRefId="DVD_TITLE"
\t\t\tdefaultValue="My Photobook" maxLength="40"/>
\t\t<BOOK_COLLATERAL_PREVIEW id="COLLATERAL_SAMPLE" foregroundImage="Media\\Sample.png"/>
\t</SceneRequirements>
</BuildRequirements>
""" % (BOOK_PAGES * 2))


POSTER_COLUMNS, POSTER_ROWS = 5, 4


def poster_documents():
    """The poster: twenty photos in a grid under a title, one frame; a production with a cover
    photo gets that photo alone, large, where the grid would be."""
    cover = indent([
        '<Image id="DVD_USER_PHOTO1" src="EMPTY.TIF" addSetting="read-only">',
        "\t" + render(centerX="50", centerY="61", width="90", height="50",
                      addSetting="time-transparent"),
        "</Image>"], 2)
    cells = []
    for i in range(POSTER_COLUMNS * POSTER_ROWS):
        col, row = i % POSTER_COLUMNS, i // POSTER_COLUMNS
        cells.append(indent([
            '<Image id="CELL%02d" src="EMPTY.TIF">' % (i + 1),
            "\t" + render(centerX="%d" % (10 + col * 20), centerY="%d" % (36 + row * 17),
                          width="18", height="15", addSetting="time-transparent"),
            "</Image>"], 2))
    write(os.path.join(POSTER, "Storyboard.xml"), """\
<Storyboard sku="QOR-13-0001-STORYBOARD" label="Poster" captureFormat="POSTER" printDpi="300"
\tprintWidth="18" printHeight="24" aspectRatio="3,4"
\tthumbnail="..\\QOR-10-0001\\Media\\Thumbnail.png">
\t<Scene id="POSTER" label="Poster" addSetting="chapter-mark">
\t\t%s
\t\t<Image id="POSTER_BACK" src="..\\QOR-10-0001\\Media\\Background.png" addSetting="stock-media"/>
%s%s%s\t</Scene>
</Storyboard>
""" % (render(duration="1"), title_text("PRESENTATION_TITLE", "My Poster", "0", "1", "36", "10",
                                      fades=False),
       "".join(cells), cover))
    write(os.path.join(POSTER, "BuildRequirements.xml"), """\
<BuildRequirements sku="QOR-13-0001" label="Poster" copies="1" jobNumber=""
\tthumbnail="..\\QOR-10-0001\\Media\\Thumbnail.png">
\t<SceneRequirements id="PRODUCTION_PHOTOS" label="Your photos">
\t\t<ImageRequirements id="PHOTO" label="Photo" use="required" minOccurs="5" maxOccurs="%d"/>
\t</SceneRequirements>
\t<SceneRequirements id="PRODUCTION_COLLATERAL" label="Your poster">
\t\t<TextRequirements id="TITLE" label="Title of your poster" outputRefId="DVD_TITLE"
\t\t\tdefaultValue="My Poster" maxLength="40"/>
\t\t<BOOK_COLLATERAL_PREVIEW id="COLLATERAL_SAMPLE" foregroundImage="Media\\Sample.png"/>
\t</SceneRequirements>
</BuildRequirements>
""" % (POSTER_COLUMNS * POSTER_ROWS))


# The requirements window of the add-photos page is 1000 x 406 pixels: ten columns of four rows.
ZONE_COLUMNS = 10
ZONE_W, ZONE_H = 86, 66
ZONE_X0, ZONE_DX = 11, 98
ZONE_Y0, ZONE_DY = 24, 92
REQUIREMENTS_WINDOW = (1000, 406)
PHOTO_LAYOUT_PICTURE = "PhotoLayout.png"  # in the skin's Images folder


def zone_rect(i):
    col, row = i % ZONE_COLUMNS, i // ZONE_COLUMNS
    x1, y1 = ZONE_X0 + col * ZONE_DX, ZONE_Y0 + row * ZONE_DY
    return x1, y1, x1 + ZONE_W, y1 + ZONE_H


def photo_layout_picture():
    """The requirements window's background, the size of the window: the quiet ground of the
    window's own look with each photo's place marked, so empty zones read as places to fill."""
    w, h = REQUIREMENTS_WINDOW
    panel = skin.Canvas(w, h)
    panel.vgradient(0, 0, w, h, skin.PAPER, (228, 233, 239))
    for i in range(PHOTO_SLOTS):
        x1, y1, x2, y2 = zone_rect(i)
        panel.rounded(x1 - 4, y1 - 4, x2 + 4, y2 + 4, 5, skin.PAPER_DARK)
        panel.rounded(x1 - 2, y1 - 2, x2 + 2, y2 + 2, 4, (236, 240, 244))
        cx, cy = (x1 + x2) // 2, (y1 + y2) // 2                # a small faint photo mark
        panel.fill(cx - 12, cy - 9, cx + 12, cy + 9, skin.PAPER_DARK)
        panel.triangle_right(cx - 9, cy - 2, cx + 3, cy + 7, (200, 207, 216))
        panel.disc(cx + 6, cy - 3, 3, (200, 207, 216))
    panel.png(os.path.join(skin.RES, "Skin", "Images", PHOTO_LAYOUT_PICTURE))


def photo_layout():
    photo_layout_picture()
    lines = ['<BuildRequirements label="Photo layout" thumbnail="Skin\\Images\\%s">'
             % PHOTO_LAYOUT_PICTURE]
    for i in range(PHOTO_SLOTS):
        x1, y1, x2, y2 = zone_rect(i)
        assert x2 <= REQUIREMENTS_WINDOW[0] and y2 <= REQUIREMENTS_WINDOW[1]
        lines.append('\t<ImageRequirements id="%03d">' % (i + 1))
        lines.append('\t\t<DropZone id="%03d" x1="%d" y1="%d" x2="%d" y2="%d"/>'
                     % (i + 1, x1, y1, x2, y2))
        lines.append('\t</ImageRequirements>')
    lines.append('</BuildRequirements>')
    write(os.path.join(skin.RES, "BuildRequirements.xml"), "\n".join(lines) + "\n")


# ---- the second style: offered by the demo services for download, not installed -------------
# "QOR-50-0002" ("Sunset") assembles its own movie "QOR-10-0002" with the installed photobook and
# poster. Its folders lie in the services' data folder, laid out like a server root; the style
# download service packs them into "QOR-50-0002.cab". The movie is the classic movie's documents
# under the new sku with pictures of its own, so changes to the classic movie reach it too.

OFFERED_MEDIA = os.path.join(DEMO, "DemoServices", "OfferedStyles", "QORMediaServer")
OFFERED_STYLE_SKU = "QOR-50-0002"
OFFERED_MOVIE_SKU = "QOR-10-0002"
OFFERED_LABEL = "Sunset"
SUNSET_TOP = (250, 170, 90)
SUNSET_BOTTOM = (120, 50, 90)
SUNSET_DARK = (60, 24, 50)


def offered_pictures(movie):
    """The classic movie's media (clips and sounds included), with the pictures that make the
    look redrawn in the sunset colours."""
    media = os.path.join(movie, "Media")
    os.makedirs(media, exist_ok=True)
    source = os.path.join(MOVIE, "Media")
    for name in sorted(os.listdir(source)):
        if os.path.isfile(os.path.join(source, name)):
            shutil.copyfile(os.path.join(source, name), os.path.join(media, name))
    bg = skin.Canvas(720, 480)
    bg.vgradient(0, 0, 720, 480, SUNSET_TOP, SUNSET_BOTTOM)
    bg.disc(560, 330, 70, (255, 214, 120))
    bg.fill(0, 360, 720, 480, SUNSET_DARK)
    bg.png(os.path.join(media, "Background.png"))
    thumb = skin.Canvas(160, 120)
    thumb.vgradient(0, 0, 160, 120, SUNSET_TOP, SUNSET_BOTTOM)
    thumb.disc(116, 78, 18, (255, 214, 120))
    thumb.fill(0, 90, 160, 120, SUNSET_DARK)
    thumb.frame(0, 0, 160, 120, SUNSET_DARK, 3)
    thumb.png(os.path.join(media, "Thumbnail.png"))
    closing = skin.Canvas(720, 480)
    closing.vgradient(0, 0, 720, 480, SUNSET_BOTTOM, SUNSET_DARK)
    closing.fill(0, 36, 720, 40, SUNSET_TOP)
    closing.png(os.path.join(media, "Closing.png"))
    for i in range(1, 4):
        photo = skin.Canvas(640, 480)
        photo.vgradient(0, 0, 640, 480, SUNSET_TOP, SUNSET_BOTTOM)
        photo.disc(160 * i, 300, 50, (255, 214, 120))
        photo.fill(0, 380 - 20 * i, 640, 480, SUNSET_DARK)
        photo.png(os.path.join(media, "Stock%d.png" % i))


def offered_text(path):
    """A document of the classic movie under the offered style's skus and label."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("QOR-10-0001", OFFERED_MOVIE_SKU)
    text = text.replace('"Classic"', '"%s"' % OFFERED_LABEL)
    text = text.replace('label="Photo movie"', 'label="%s photo movie"' % OFFERED_LABEL)
    assert text.startswith('<?xml version="1.0" encoding="UTF-8"?>\n')
    return text[len('<?xml version="1.0" encoding="UTF-8"?>\n'):]


def offered_style():
    style = os.path.join(OFFERED_MEDIA, OFFERED_STYLE_SKU)
    movie = os.path.join(OFFERED_MEDIA, OFFERED_MOVIE_SKU)
    offered_pictures(movie)
    for name in sorted(os.listdir(MOVIE)):
        if name.endswith(".xml"):
            write(os.path.join(movie, name), offered_text(os.path.join(MOVIE, name)))
    write(os.path.join(style, "BuildRequirements.xml"),
          '<BuildRequirements sku="%s" label="%s" tier="STYLE"\n'
          '\tthumbnail="..\\%s\\Media\\Thumbnail.png"/>\n'
          % (OFFERED_STYLE_SKU, OFFERED_LABEL, OFFERED_MOVIE_SKU))
    products = "".join('\t<BuildResource sku="%s" label="%s" use="%s"/>\n' % p
                       for p in ((OFFERED_MOVIE_SKU, "Photo movie", "presentation"),
                                 ("QOR-11-0001", "Photobook", "photobook"),
                                 ("QOR-13-0001", "Poster", "poster")))
    write(os.path.join(style, "BuildAssembly.xml"),
          '<BuildResource id="%s" sku="%s" label="%s" tier="ASSEMBLY">\n'
          % (OFFERED_STYLE_SKU, OFFERED_STYLE_SKU, OFFERED_LABEL)
          + products + '</BuildResource>\n')


def main():
    pictures()
    collateral_pictures()
    style_documents()
    movie_documents()
    book_documents()
    poster_documents()
    print_samples()
    photo_layout()
    offered_style()


if __name__ == "__main__":
    main()
