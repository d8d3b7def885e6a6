#!/usr/bin/env python3
"""Draws the demo skin of Zenolo Studio and writes its resource lists.

Only the Python standard library is used: pictures are drawn into RGBA buffers and written as
PNG with zlib. Run it from anywhere; it writes below the demo folder next to this script:

  Bin/Resource.QOR_en_US/Skin/Images/*.png   page backgrounds, popup faces, button states, icons
  Bin/Resource.QOR_en_US/Skin/Files/*.html   help, privacy policy and photo tips pages
  Bin/Resource.QOR_en_US/Configuration.xml   the part between the "skin resources" comments, and
                                             the demo's product, shipping and music matrices

The look: a deep slate ground, a teal accent and light panels, drawn for the 1000 by 698
design space. Button labels are not drawn into the pictures: the buttons draw their own label.
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.dirname(HERE)
RES = os.path.join(DEMO, "Bin", "Resource.QOR_en_US")
IMAGES = os.path.join(RES, "Skin", "Images")
FILES = os.path.join(RES, "Skin", "Files")

# Colours (r, g, b)
SLATE = (30, 42, 58)
SLATE_DARK = (18, 26, 38)
SLATE_LIGHT = (52, 68, 90)
TEAL = (43, 167, 160)
TEAL_DARK = (28, 118, 113)
TEAL_LIGHT = (120, 212, 204)
PAPER = (242, 244, 247)
PAPER_DARK = (214, 220, 228)
GREY = (150, 158, 170)
AMBER = (240, 170, 50)
RED = (210, 70, 60)


class Canvas:
    def __init__(self, w, h, colour=(0, 0, 0), alpha=255):
        self.w, self.h = w, h
        self.px = bytearray(bytes((colour[0], colour[1], colour[2], alpha)) * (w * h))

    def put(self, x, y, c, a=255):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            if a >= 255:
                self.px[i:i + 4] = bytes((c[0], c[1], c[2], 255))
            elif a > 0:
                da = self.px[i + 3]
                for k in range(3):
                    self.px[i + k] = (c[k] * a + self.px[i + k] * (255 - a)) // 255
                self.px[i + 3] = max(da, a)

    def fill(self, x0, y0, x1, y1, c, a=255):
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.w, x1), min(self.h, y1)
        if x0 >= x1 or y0 >= y1:
            return
        if a >= 255:
            row = bytes((c[0], c[1], c[2], 255)) * (x1 - x0)
            for y in range(y0, y1):
                i = (y * self.w + x0) * 4
                self.px[i:i + len(row)] = row
        else:
            for y in range(y0, y1):
                for x in range(x0, x1):
                    self.put(x, y, c, a)

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        h = max(1, y1 - y0 - 1)
        for y in range(y0, y1):
            t = (y - y0) / h
            c = tuple(int(top[k] + (bottom[k] - top[k]) * t) for k in range(3))
            self.fill(x0, y, x1, y + 1, c)

    def rounded(self, x0, y0, x1, y1, r, c, a=255):
        """A filled rectangle with rounded corners of radius r."""
        for y in range(y0, y1):
            dy = 0
            if y < y0 + r:
                dy = y0 + r - y
            elif y >= y1 - r:
                dy = y - (y1 - r - 1)
            inset = 0
            if dy:
                inset = r - int((r * r - dy * dy) ** 0.5) if dy <= r else r
            self.fill(x0 + inset, y, x1 - inset, y + 1, c, a)

    def frame(self, x0, y0, x1, y1, c, width=1):
        self.fill(x0, y0, x1, y0 + width, c)
        self.fill(x0, y1 - width, x1, y1, c)
        self.fill(x0, y0, x0 + width, y1, c)
        self.fill(x1 - width, y0, x1, y1, c)

    def disc(self, cx, cy, r, c, a=255):
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, c, a)

    def triangle_right(self, x0, y0, x1, y1, c):
        h = y1 - y0
        for y in range(y0, y1):
            t = 1 - abs((y - y0) - h / 2) / (h / 2)
            self.fill(x0, y, x0 + int((x1 - x0) * t), y + 1, c)

    def triangle_left(self, x0, y0, x1, y1, c):
        h = y1 - y0
        for y in range(y0, y1):
            t = 1 - abs((y - y0) - h / 2) / (h / 2)
            self.fill(x1 - int((x1 - x0) * t), y, x1, y + 1, c)

    def png(self, path):
        raw = bytearray()
        stride = self.w * 4
        for y in range(self.h):
            raw.append(0)
            raw += self.px[y * stride:(y + 1) * stride]

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        data = b"\x89PNG\r\n\x1a\n"
        data += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        data += chunk(b"IEND", b"")
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)


# ---- what is drawn -----------------------------------------------------------------------------

# Wizard pages: full design size, a tab band along the top and a button band along the bottom.
PAGES = [
    "DLG_INITIAL", "DLG_SELECT_STYLE", "DLG_SINGLE_STYLE", "DLG_ADD_PHOTOS", "DLG_CUSTOMIZE",
    "DLG_ENTER_SHIPPINGPC", "DLG_CROSS_SELL", "DLG_CROSS_SELL_PAYMENT", "DLG_TRANSMIT_ORDER",
    "DLG_CROSS_SELL_CONFIRM",
]

# Links that lie on the slate ground of a page rather than on a light popup face: a light label.
LINKS_ON_PAGES = {"BTN_PRIVACY_POLICY", "BTN_AUTHORIZE_NET"}

# Popup faces: (name, width, height, accent)
FACES = [
    ("DLG_MESSAGE", 520, 300, TEAL), ("DLG_WARNING", 520, 300, AMBER),
    ("DLG_ERROR", 520, 300, RED), ("DLG_VERIFY", 520, 300, TEAL),
    ("DLG_NO_INTERNET", 520, 300, AMBER), ("DLG_OPEN_PROJECT", 520, 300, TEAL),
    ("DLG_DOWNLOADING", 520, 300, TEAL), ("DLG_DOWNLOAD_STYLE", 520, 300, TEAL),
    ("DLG_APP_UPDATE_AVAILABLE", 520, 300, TEAL), ("DLG_MUSIC_SELECTION", 560, 536, TEAL),
    ("DLG_ADDRESS_VERIFY", 560, 470, TEAL), ("DLG_USPS_MESSAGE", 520, 360, AMBER),
    ("DLG_USPS_130_134_138", 520, 360, AMBER), ("DLG_USPS_131", 520, 360, AMBER),
    ("DLG_USPS_132", 520, 360, AMBER), ("DLG_USPS_133", 520, 360, AMBER),
    ("DLG_USPS_135", 520, 360, AMBER), ("DLG_USPS_136", 520, 360, AMBER),
    ("DLG_ZOOM_IMAGE", 800, 600, TEAL),
    # The movie player's controls and the poster (drawn 5 pixels in, 30 below the top) fill
    # these faces: the movie's 400 x 300 picture with its buttons below, the poster's 300 x 400.
    ("PREVIEW_PANEL", 460, 445, TEAL), ("PREVIEW_PANEL_DISABLED", 460, 445, GREY),
    ("BOOK_PREVIEW_PANEL", 1000, 698, TEAL), ("POSTER_PREVIEW_PANEL", 433, 440, TEAL),
]

# Buttons: name -> (width, height, shape). Shapes: "pill" (text button), "tab", "round" (media
# control with a glyph), "check", "radio", "lined", "ibar", "link", "light" (a text button on a
# face's teal band: a light pill, so that it does not melt into the band).
BUTTONS = {
    "BTN_ADDALL": (82, 18, "pill"), "BTN_ADD_MUSIC": (134, 24, "pill"),
    "BTN_AUTHORIZE_NET": (85, 25, "link"), "BTN_BACK": (134, 24, "pill"),
    "BTN_CANCEL": (108, 24, "pill"), "BTN_CANCEL_DOWNLOAD": (152, 24, "pill"),
    "BTN_CHANGEADDRESS": (226, 24, "pill"), "BTN_CHANGE_MUSIC": (135, 34, "pill"),
    "BTN_CHECK": (13, 13, "check"), "BTN_CLOSE": (134, 24, "pill"),
    "BTN_CLOSE_PREVIEW": (150, 22, "light"), "BTN_CONTINUE": (158, 28, "pill"),
    "BTN_DIRECTX_LEARNMORE": (360, 20, "link"), "BTN_DIRECTX_LEARNMORE_BLACK": (360, 20, "link"),
    "BTN_DLG_ADD_COLLATERAL": (156, 28, "tab"), "BTN_DLG_ADD_PHOTOS": (156, 28, "tab"),
    "BTN_DLG_ENTER_SHIPPING": (156, 28, "tab"), "BTN_DLG_SELECT_STYLE": (155, 28, "tab"),
    "BTN_DLG_SINGLE_STYLE": (155, 28, "tab"), "BTN_DONE": (184, 24, "pill"),
    "BTN_DOWNLOADNOW": (152, 24, "pill"), "BTN_DRAG_IBAR": (4, 96, "ibar"),
    "BTN_HELP": (58, 20, "pill"), "BTN_LINED_RADIOBUTTON": (348, 52, "lined"),
    "BTN_MOVE_DOWN": (77, 20, "pill"), "BTN_MOVE_UP": (77, 20, "pill"),
    "BTN_NEXT": (134, 24, "pill"), "BTN_OK": (106, 24, "pill"), "BTN_ORDER": (158, 28, "pill"),
    "BTN_PAUSE": (34, 34, "pause"), "BTN_PHOTO_TIPS": (333, 65, "pill"),
    "BTN_PLAY": (34, 34, "play"), "BTN_PREVIEW": (156, 28, "pill"),
    "BTN_PRINT": (134, 24, "pill"), "BTN_PRIVACY_POLICY": (92, 25, "link"),
    "BTN_QOR_WEBSITE": (134, 24, "pill"), "BTN_RADIOBUTTON": (16, 16, "radio"),
    "BTN_RELOAD_PROJECT": (184, 24, "pill"), "BTN_REMIND_LATER": (159, 24, "pill"),
    "BTN_REMOVEALL": (97, 18, "pill"), "BTN_REMOVE_PHOTO": (18, 18, "remove"),
    "BTN_RETRY": (221, 24, "pill"), "BTN_SEND_PAYMENT": (221, 24, "pill"), "BTN_REWIND": (25, 25, "rewind"),
    "BTN_ROTATE_PHOTO": (18, 18, "rotate"), "BTN_START": (134, 24, "pill"),
    "BTN_START_NEW": (184, 24, "pill"), "BTN_STOP": (34, 34, "stop"),
    "BTN_UPDATE_NOW": (125, 24, "pill"), "BTN_UPSELL_PREVIEW": (92, 24, "pill"),
    "BTN_USEADDRESS": (226, 24, "pill"), "BTN_VOLUME": (14, 14, "knob"),
    "BTN_ZOOM": (18, 18, "zoom"), "BTN_ZOOM_CLOSE": (18, 18, "remove"),
}
for n in range(1, 11):
    BUTTONS["BTN_SCENE%d" % n] = (43, 34, "pill")

BUTTON_LABELS = {
    "BTN_ADDALL": "Add all", "BTN_ADD_MUSIC": "Add music", "BTN_BACK": "Back",
    "BTN_CANCEL": "Cancel", "BTN_CANCEL_DOWNLOAD": "Cancel", "BTN_CHANGEADDRESS": "Change address",
    "BTN_CHANGE_MUSIC": "Change music", "BTN_CLOSE": "Close", "BTN_CLOSE_PREVIEW": "Close preview",
    "BTN_CONTINUE": "Continue", "BTN_DIRECTX_LEARNMORE": "Learn more about the graphics check",
    "BTN_DIRECTX_LEARNMORE_BLACK": "Learn more about the graphics check",
    "BTN_DLG_ADD_COLLATERAL": "3. Customise", "BTN_DLG_ADD_PHOTOS": "2. Add photos",
    "BTN_DLG_ENTER_SHIPPING": "4. Shipping", "BTN_DLG_SELECT_STYLE": "1. Choose a style",
    "BTN_DLG_SINGLE_STYLE": "1. Your style", "BTN_DONE": "Done", "BTN_DOWNLOADNOW": "Download now",
    "BTN_HELP": "Help", "BTN_MOVE_DOWN": "Down", "BTN_MOVE_UP": "Up", "BTN_NEXT": "Next",
    "BTN_OK": "OK", "BTN_ORDER": "Order", "BTN_PHOTO_TIPS": "Photo tips", "BTN_PREVIEW": "Preview",
    "BTN_PRINT": "Print", "BTN_PRIVACY_POLICY": "Privacy policy", "BTN_QOR_WEBSITE": "Our website",
    "BTN_RELOAD_PROJECT": "Reload project", "BTN_REMIND_LATER": "Remind me later",
    "BTN_REMOVEALL": "Remove all", "BTN_RETRY": "Retry", "BTN_SEND_PAYMENT": "Send payment", "BTN_START": "Start",
    "BTN_START_NEW": "Start new", "BTN_UPDATE_NOW": "Update now", "BTN_UPSELL_PREVIEW": "Preview",
    "BTN_USEADDRESS": "Use this address", "BTN_AUTHORIZE_NET": "Secure pay",
}
for n in range(1, 11):
    BUTTON_LABELS["BTN_SCENE%d" % n] = "%d" % n

# Small pictures: name -> (width, height, kind)
ICONS = {
    "LOGO": (429, 38, "logo"), "IMG_YOURPHOTO": (400, 300, "photo"),
    "IMG_SMALLFOLDER": (17, 17, "folder"), "DIRCLOSED": (16, 16, "folder"),
    "DIROPEN": (16, 16, "folder_open"), "INPUT_FIELD": (300, 30, "field"),
    "GLYPH_CHECKED": (18, 18, "tick"), "GLYPH_LORES_WARN": (18, 18, "warn"),
    "NEW_PRODUCT": (120, 40, "badge"), "NEW_PRODUCT_SMALL": (16, 16, "badge_small"),
    "WAITING": (212, 20, "bar"), "SAMPLE_BACKGROUND": (400, 300, "stage"),
    "PROGRESS": (438, 36, "bar"), "PROGRESS_BACKGROUND": (438, 36, "trough"),
    "PROGRESS_FOREGROUND": (436, 34, "fill"),
}
# Animated pictures (GIF): name -> (width, height, frames, delay in hundredths of a second)
ANIMATIONS = {
    "PROGRESS_ANIMATION": (32, 32, 8, 10),
}
CLASS_ICONS = [
    "AUDIO_PALETTE", "IMAGE_PALETTE", "TEXT_PALETTE", "VIDEO_PALETTE", "SCENE_PALETTE",
    "STORYBOARD_PALETTE", "PRESENTATION_PALETTE", "MENU_PALETTE", "NAVIGATOR_PALETTE",
    "LAYOUT_PALETTE", "PRODUCTION_PALETTE", "THEME_PALETTE", "CATEGORY_PALETTE",
    "COPYTEMPLATE_PALETTE",
]
for i, name in enumerate(CLASS_ICONS):
    ICONS[name] = (16, 16, "class%d" % i)

# Palettes for fields, lists and trees: name -> (font, size, background, foreground)
PALETTES = {
    "FIELD_SMALL": ("Liberation Sans", 8, "#FFFFFF", "#1E2A3A"),
    "FIELD_NORMAL": ("Liberation Sans", 10, "#FFFFFF", "#1E2A3A"),
    "FIELD_LARGE": ("Liberation Sans BOLD", 12, "#FFFFFF", "#1E2A3A"),
    # Media list cells, the picture-source tree and the requirements window.
    "MEDIA_NORMAL": ("Liberation Sans", 8, "#1E2A3A", "#F2F4F7"),
    "MEDIA_SELECTED": ("Liberation Sans BOLD", 8, "#2BA7A0", "#FFFFFF"),
    "MEDIA_CHECKED": ("Liberation Sans", 8, "#344A5A", "#78D4CC"),
    "DEVICE_NORMAL": ("Liberation Sans", 9, "#121A26", "#F2F4F7"),
    "DEVICE_SELECTED": ("Liberation Sans BOLD", 9, "#2BA7A0", "#FFFFFF"),
    # The counter of the drop zones ("12 of 40") is drawn over the light zone picture.
    "REQUIREMENTS_NORMAL": ("Liberation Sans BOLD", 10, "#F2F4F7", "#1E2A3A"),
}

# The documents the pages open in the program's own browser: file -> (title, body in HTML).
HELP_BODY = """
<p>Zenolo Studio turns your photos and music into a slideshow movie on DVD, with a photobook and
a poster of the same photos if you like, and orders them. This is the demo installation: its
services run on this computer and accept only test data, so nothing is charged and nothing is
sent anywhere else.</p>

<h2>The steps</h2>
<p>The tabs along the top show the steps; <b>Next</b> and <b>Back</b> at the bottom right move
between them, and a step that still lacks something tells you what.</p>
<ol>
<li><b>Choose a style.</b> The sample plays the style; <b>Play</b>, <b>Pause</b>, <b>Rewind</b> and
the volume knob work as on a player. Pick another style from the list (&ldquo;Sunset photo
movie&rdquo; is downloaded from the demo services when you pick it). <b>Start</b> leads on.</li>
<li><b>Add photos.</b> Pick a folder in the tree on the left; its photos show beside it. Drag
photos into the style's drop zones below, or press <b>Add all</b>. The movie needs at least as
many photos as the style asks for. Double-click a photo to see it large. The photos are prepared
in the background; <b>Preview</b> plays the movie with them.</li>
<li><b>Customise.</b> Drag a photo onto the cover and type the title. <b>Change music</b> opens the
music library: listen to a song, then put it into one of the movie's two song slots.</li>
<li><b>Shipping.</b> Type the name, address, e-mail (twice) and phone. <b>Next</b> checks the
address; when the postal directory spells it differently, choose the spelling you want.</li>
<li><b>More copies.</b> Extra DVDs, the photobook and the poster, with their prices.
<b>Preview</b> shows the book and the poster made from your photos.</li>
<li><b>Payment.</b> Ship method, billing address (the shipping address unless you untick it) and
the card. <b>Continue</b> pays, packs the order with the prepared photos and sends it.</li>
<li><b>Confirmation.</b> The order number, the address and what was charged.</li>
</ol>
<p>Closing the program before the order is sent saves your work; the next start offers to
reload it.</p>

<h2>Keys</h2>
<p><b>Tab</b> and <b>Enter</b> move to the next field, <b>Shift+Tab</b> and <b>Ctrl+Enter</b> to
the one before. <b>Space</b> presses the button that has the focus. <b>Esc</b> or <b>Enter</b>
closes a message.</p>

<h2>What the demo services accept</h2>
<ul>
<li><b>Address check:</b> US addresses whose ZIP code the demo directory knows: Salt Lake City
(84101, 84102, 84111), Provo (84601), New York (10001, 10010), San Francisco (94105), Los Angeles
(90012), Seattle (98101), Chicago (60601), Austin (73301), Denver (80202) and Boston (02108). A ZIP
code has five digits, or five digits, a dash and four digits.</li>
<li><b>Cards:</b> only the published test numbers, for example Visa 4111 1111 1111 1111,
MasterCard 5555 5555 5555 4444 and American Express 3714 496353 98431. The card type must match
the number; the security code has 3 digits (4 for American Express); any expiry from this month
on. Any other number is declined.</li>
<li><b>Sales tax</b> is added for UT, CA, NY, WA, IL, TX, CO and MA.</li>
<li><b>Orders</b> are kept on this computer, in the demo installation's
DemoServices/Orders folder.</li>
</ul>
"""

PRIVACY_BODY = """
<p>This is the privacy policy of the Zenolo Studio demo installation.</p>

<h2>What stays on this computer</h2>
<p>Your photos, music and titles stay on this computer while you work. The program copies and
shrinks the photos it uses into its work folder (in your user folder) and deletes that folder
when it closes; a project you leave unfinished is saved in your user folder so that you can go
on later.</p>

<h2>What an order sends</h2>
<p>When you place an order, the program sends the prepared photos, the titles, the songs you
chose, the shipping and billing addresses, your e-mail and phone, and the card data to the order
services named in the installation's configuration. In the demo installation these services run
on this computer (the loopback address only) and keep the order in its DemoServices/Orders
folder; nothing leaves the computer.</p>

<h2>Card data</h2>
<p>The card number and security code are sent only to the payment service. They are never
written to a file, a saved project or a log, and the card number is shown masked.</p>

<h2>Cookies and tracking</h2>
<p>The program sets no cookies and sends no usage data.</p>
"""

FILE_PAGES = {
    "FILE_HELP": ("Help.html", "Zenolo Studio help", HELP_BODY),
    "FILE_PRIVACYPOLICY": ("PrivacyPolicy.html", "Privacy policy", PRIVACY_BODY),
    "FILE_SHOWMEHOW": ("ShowMeHow.html", "Photo tips",
                       "<p>Use photos of at least 1024 by 768 pixels. Landscape photos fill the "
                       "screen best.</p>"),
}

# Messages: id -> (title, text, subtext). "%s" marks are filled by the program.
MESSAGES = {
    "MSG_ADDRESS_DISPLAY": ("Address", "%s", ""),
    # The address check broken off by the person, or left unanswered until its time ran out:
    # the person stays on the shipping page and learns why, and that Next checks again.
    "MSG_ADDRESS_CHECK_CANCELLED": ("Address not checked",
                                    "You cancelled the address check, so your address was not "
                                    "checked.",
                                    "Your address stays as you typed it. Next checks it again."),
    "MSG_ADDRESS_CHECK_TIMED_OUT": ("Address not checked",
                                    "The address service did not answer, so your address could "
                                    "not be checked.",
                                    "Your address stays as you typed it. Next checks it again."),
    "MSG_CARD_VERIFICATION": ("Card verification",
                              "The card verification code is the 3 or 4 digit number printed "
                              "on your card.", ""),
    "MSG_CREDIT_CARD_SUBMISSION_FAILED": ("Payment could not be processed", "%s", "%s"),
    "MSG_DISPLAY": ("", "%s", ""),
    "MSG_DISPLAY_SUBTEXT": ("", "%s", ""),
    "MSG_DISK_FULL": ("Disk full", "The disk is full.",
                      "There is no room left in %s. Your photos stay in their places and are "
                      "prepared when there is room again."),
    "MSG_EMAIL_ADDRESSES_DONT_MATCH": ("E-mail", "The two e-mail addresses do not match.", ""),
    "MSG_INTERNET_ERROR_TITLE": ("No connection", "", ""),
    "MSG_INVALID_COVER_PHOTO": ("Cover photo", "Please choose a photo for the cover.", ""),
    "MSG_TEXT_TOO_LONG": ("Text too long", "A field holds at most %s characters.",
                          "Please shorten the text in the marked field."),
    "MSG_INVALID_DIRECTORY": ("Folder", "The folder %s cannot be used.", ""),
    "MSG_INVALID_EMAIL": ("E-mail", "Please enter a valid e-mail address.", ""),
    "MSG_INVALID_PAYMENT_INFO": ("Payment", "Please complete or correct the billing address: "
                                 "%s", ""),
    # Every field of the shipping page to complete or correct, by its caption, with the words
    # of those whose text is wrong.
    "MSG_INVALID_SHIPPING_INFO": ("Shipping", "Please complete or correct the shipping "
                                  "address: %s", ""),
    "MSG_INVALID_STATE": ("Shipping", "Please choose a state.", ""),
    "MSG_INVALID_TEXT_FIELD": ("Text", "Please fill in this field.", ""),
    "MSG_INVALID_ZIP": ("Shipping", "Please enter a valid ZIP code.", ""),
    # Told at start when an order kept from an earlier run (paid, not yet taken) has gone: when
    # it was paid for, and the order number the confirmation page would have shown.
    "MSG_KEPT_ORDER_SENT": ("Order sent", "Your order paid on %s has now been sent. Its order "
                            "number is %s.",
                            "It waited on this computer until the order service could take it. "
                            "Your card was not charged again."),
    "MSG_MISSING_DOWNLOADED_PHOTOS": ("Photos", "Some photos could not be found.", "%s"),
    "MSG_NEW_VERSION_TEXT": ("New version", "A new version of Zenolo Studio is available.", ""),
    "MSG_NEW_VERSION_TITLE": ("New version", "Update available", ""),
    # Messages of the no-connection popup show their title (`label`) as the message.
    "MSG_ORDER_FAILURE": ("Your order could not be sent. Check your internet connection and "
                          "try again.",
                          "Your order could not be sent. Check your internet connection and "
                          "try again.", ""),
    # A web page that could not be loaded: the browser shows this in its place.
    "MSG_PAGE_UNAVAILABLE": ("This page cannot be shown now",
                             "It could not be loaded. Everything else in the program works as "
                             "before.", ""),
    # An order upload cancelled once the whole order had gone: the service may have taken it.
    "MSG_PAID_ORDER_CANCELLED_SENT": ("Order may have arrived",
                                      "Your order had already been sent when you cancelled, so it "
                                      "may have arrived.",
                                      "Retry sends it again: the order service knows it by its "
                                      "work order and takes it only once, and your card is not "
                                      "charged again. If you close the program first, it is sent "
                                      "the same way at the next start."),
    "MSG_ORDER_CANCELLED_SENT": ("Order may have arrived",
                                 "Your order had already been sent when you cancelled, so it may "
                                 "have arrived.",
                                 "Retry sends it again. Please ask us whether it arrived before "
                                 "you do, so that it is not made twice."),
    # A payment cancelled once it had gone to the service: it may have been charged.
    "MSG_PAYMENT_CANCELLED_SENT": ("Payment may have gone through",
                                   "Your payment had already gone to the payment service when you "
                                   "cancelled, so your card may have been charged.",
                                   "It is kept on this computer as a payment in doubt. To finish "
                                   "your order, press Continue again with the same card and "
                                   "details: the payment service recognises the payment and "
                                   "charges it only once. With other details you are asked first, "
                                   "and the next start reminds you of it."),
    # At start: a payment on its way whose answer is not recorded (the program stopped before it
    # came, or it could not be written down): the words say what the records show.
    "MSG_PAYMENT_IN_DOUBT": ("Payment", "Your card may have been charged.",
                             "A payment for your order was sent from this computer, and no answer "
                             "of the payment service is recorded on it, so whether your card was "
                             "charged is not known here. Do not pay for that order with another "
                             "card or changed details. To finish it, reload your project and pay "
                             "with the same card and details: the payment service recognises the "
                             "payment and charges it once. If you would rather not, contact us "
                             "before you pay again."),
    # At start: an order the service took while the program closed, before its confirmation.
    "MSG_ORDER_SENT_UNSEEN": ("Order sent", "Your order paid on %s has been sent. Its order "
                              "number is %s.",
                              "The program closed before it could show you the confirmation. "
                              "Your card was not charged again."),
    # A payment without a clear answer whose order went under another payment of it: set aside
    # for support (what it was, and which order went, in the first value).
    "MSG_PAYMENT_SET_ASIDE": ("Payment kept for support", "%s", ""),
    # At start: a payment that got no clear answer, the person told and the program closed.
    "MSG_PAYMENT_UNCLEAR": ("Payment", "Your card may have been charged.",
                            "A payment for your order was sent and the payment service gave no "
                            "clear answer. To finish that order without paying twice, reload "
                            "your project and pay with the same card: the payment service "
                            "recognises the payment and charges it once."),
    # The payment went out and no clear answer came back (no connection, a gateway's error, an
    # answer that does not read): Retry sends the very same payment again.
    "MSG_PAYMENT_NOT_CONFIRMED": ("The payment service did not confirm your payment, so your "
                                  "card may have been charged. Retry sends the same payment "
                                  "again; the service charges it only once. If you cancel, "
                                  "Continue sends it again later, also after a restart.",
                                  "The payment service did not confirm your payment, so your "
                                  "card may have been charged.", ""),
    "MSG_PAYMENT_NOT_CONFIRMED_TITLE": ("Payment not confirmed", "", ""),
    # Asked before a payment with other details goes while one for the order stands.
    "MSG_PAYMENT_SENT_BEFORE": ("A payment for this order was sent before, and your card may "
                                "have been charged. With the same card and the same order it "
                                "is charged only once; with other details your card may be "
                                "charged again.",
                                "A payment for this order was sent before.", ""),
    "MSG_PAYMENT_MADE_BEFORE": ("You have paid for this order already. A payment with other "
                                "details may charge your card a second time.",
                                "You have paid for this order already.", ""),
    "MSG_PAYMENT_SENT_BEFORE_TITLE": ("Payment sent before", "", ""),
    "MSG_PAYMENT_MADE_BEFORE_TITLE": ("Order paid already", "", ""),
    # The order service answered, but with no job number: Retry sends the same order again.
    "MSG_ORDER_NOT_CONFIRMED": ("The order service did not confirm your order, so it was not "
                                "taken. Retry sends it again; your card is not charged twice.",
                                "The order service did not confirm your order, so it was not "
                                "taken. Retry sends it again; your card is not charged twice.",
                                ""),
    "MSG_ORDER_NOT_CONFIRMED_TITLE": ("Order not confirmed", "", ""),
    # A paid order whose upload lost its connection: the payment is made and the order kept.
    "MSG_PAID_ORDER_NOT_SENT": ("Your order could not be sent: the order service cannot be "
                                "reached. Check your internet connection. Your payment went "
                                "through and your order is kept on this computer: Retry sends "
                                "it now, otherwise it is sent the next time Zenolo Studio "
                                "starts. Your card is not charged again.",
                                "Your order could not be sent: the order service cannot be "
                                "reached. Your payment went through and your order is kept on "
                                "this computer.", ""),
    "MSG_PAID_ORDER_NOT_SENT_TITLE": ("Order paid, not sent yet", "", ""),
    # The order service refused a paid order for good: its words, then the work order number.
    # The packed order is set aside on this computer and never sent again.
    "MSG_ORDER_REFUSED": ("Order refused", "The order service refused your order: %s",
                          "It will not be sent again. Please contact customer support and give "
                          "them the work order number %s; do not pay again before you have "
                          "spoken to them. Your packed order is kept on this computer for them."),
    "MSG_PHOTO_CACHE_ERROR": ("Photo", "This photo could not be prepared.", "%s"),
    # The same for several photos, each named on a line of the subtext.
    "MSG_PHOTOS_CACHE_ERROR": ("Photos", "These photos could not be prepared.", "%s"),
    "MSG_PHOTO_RESOLUTION": ("Photo", "This photo is small and may look blurred.",
                             "Image: %s"),
    "MSG_PHOTO_RESOLUTION_COLLATERAL": ("Photo", "This photo is small for the cover.",
                                        "Image: %s"),
    "MSG_POSSIBLE_ADDRESS_MATCHES": ("Address", "We found addresses that may match yours.", ""),
    # The first sentence of why, then the rest.
    "MSG_PRICES_FAILED": ("Prices", "%s", "%s"),
    # Continue fetched the prices first: shown to be checked before the next Continue pays them.
    "MSG_PRICES_TO_PAY": ("Check the total",
                          "The prices of your order as it stands now are shown: check the total, "
                          "then press Continue to pay it.",
                          "Nothing was charged."),
    # The no-connection popup when the prices were asked for (leaving the customise page, the
    # payment page): nothing was being sent.
    "MSG_PRICES_NO_CONNECTION": ("The prices of your order could not be fetched: the price "
                                 "service cannot be reached. Nothing was ordered or charged. "
                                 "Check your internet connection and try again.",
                                 "The prices could not be fetched.", ""),
    "MSG_PREVIEW_SYSTEM_REQUIREMENTS": ("Preview", "This computer cannot show the preview.",
                                        "%s"),
    "MSG_PROJECT_LOAD": ("Saved project", "", ""),
    "MSG_PROJECT_TEXT": ("Saved project", "You have a saved project. Do you want to reload it "
                                          "or start a new one?", ""),
    # The photos placed, then the number the product needs.
    # A record of a paid order could not be set aside (a full disk): why, then the folder where
    # it stays.
    "MSG_RECORD_NOT_SET_ASIDE": ("Order records",
                                 "A record of your paid order could not be set aside: %s",
                                 "It stays where it was, in %s, and is set aside at the next "
                                 "start. Nothing of it was lost. Please make room on the disk, "
                                 "and do not pay for that order again before you have spoken to "
                                 "customer support."),
    # Records of paid orders that could not be read or sent (or were far too large to be
    # records) were set aside at start: the folder they were moved to (why lies beside each).
    "MSG_RECORD_SET_ASIDE": ("Order records",
                             "Records of your orders that could not be used were set aside, so "
                             "that they no longer hold up the start.",
                             "They are kept for customer support in %s, each with why it was "
                             "set aside. If an order you paid for has not arrived, please "
                             "contact them."),
    "MSG_REQUIRED_PHOTOS": ("Photos", "%s of the %s photos this style needs are in place. Please "
                            "add the missing ones.", ""),
    # A song sample that is there but holds no sound (a damaged or wrong file): Play says so.
    # The maker's sales page on the extras page could not be loaded.
    "MSG_SALES_PAGE_UNAVAILABLE": ("The sales page cannot be shown now",
                                   "The extras on the right can still be ordered: choose how "
                                   "many copies you want, then press Order.", ""),
    "MSG_SONG_NOT_AUDIO": ("Music", "The song \"%s\" cannot be played: its file holds no sound.",
                           "Choose another song."),
    # The whole order went and the order service's answer did not come in time: it may have
    # arrived, and Retry sends nothing twice.
    "MSG_PAID_ORDER_UNANSWERED": ("Your order was sent, but the order service's answer did not "
                                  "come in time, so it may have arrived. Retry checks with the "
                                  "order service: it knows your order by its work order and takes"
                                  " it only once, so it is not made twice, and your card is not "
                                  "charged again. If you close the program first, it is checked "
                                  "the same way at the next start.",
                                  "Your order was sent, but the order service's answer did not "
                                  "come in time, so it may have arrived.",
                                  ""),
    "MSG_PAID_ORDER_UNANSWERED_TITLE": ("Order may have arrived", "", ""),
    # The price service was reached but its answer did not come in time: no lost connection.
    "MSG_PRICES_TOO_SLOW": ("The prices of your order could not be fetched: the price service is "
                            "answering too slowly. Nothing was ordered or charged. Try again "
                            "later.",
                            "The prices could not be fetched.",
                            ""),
    "MSG_PRICES_TOO_SLOW_TITLE": ("Service too slow", "", ""),
    # A download whose service was reached but answered too slowly: no lost connection.
    "MSG_STORYBOARD_CAB_TOO_SLOW": ("The download did not finish: the download service is "
                                    "answering too slowly. Nothing of it was installed. Try again"
                                    " later.",
                                    "The download did not finish.",
                                    ""),
    "MSG_STORYBOARD_CAB_TOO_SLOW_TITLE": ("Service too slow", "", ""),
    # A style download the person cancelled: nothing of the style was kept.
    "MSG_STYLE_DOWNLOAD_CANCELLED": ("Download cancelled",
                                     "You cancelled the download, so the style was not installed.",
                                     "Nothing of it was kept, and your styles stay as they were. "
                                     "Choosing the style again downloads it."),
    "MSG_STORYBOARD_CAB_FAILURE": ("The download failed. Check your internet connection and "
                                   "try again.", "The download failed.", ""),
    "MSG_UPDATES_AVAILABLE": ("Updates", "Updates are available.", ""),
    "MSG_UPLOAD_FAILED": ("Upload", "The upload failed.", "%s"),
    "MSG_WMP_CREATE_FAILED": ("Music", "The music player could not be started.", ""),
}

# Labels: id -> text
LABELS = {
    "STEP_TEXT": "Texts", "STEP_AUDIO": "Music", "STEP_IMAGE": "Photos",
    "APP_TITLE_LONG": "Zenolo Studio - your photo movie", "DEFAULT_MOVIE_TITLE": "My Movie",
    "DLG_TITLE": "Title of your movie", "DLG_SUBINFO": "Up to %s characters",
    "LANDING_PAGE_URL": "http://127.0.0.1/", "MEDIA_COUNT": "%s photos",
    "FLD_BOOK_COPY_PRICE": "Photobook %s", "FLD_COVER_INSTRUCTIONS": "Drop a photo here for the cover.",
    "FLD_WAITING": "Waiting for %s...",
    "FLD_DVD_COPY_PRICE": "Extra DVDs %s each", "FLD_DVD_ORIGINAL_PRICE": "DVD %s",
    "FLD_FINISH_EMAIL": "A confirmation goes to %s.", "FLD_FINISH_INFO": "%s",
    "FLD_FINISH_ORDER": "Your order number: %s",
    "FLD_LGINFO": "%s", "FLD_NUMBER_PAGES": "%s pages", "FLD_PLACE_ORDER_PROMPT":
    "Press Order to send your order.", "FLD_POSTER_COPY_PRICE": "Poster %s", "FLD_POSTER_SIZE": "Poster size %s",
    "FLD_SMINFO": "%s", "FLD_YOUR_DVD_COVER": "Your cover",
    "FLD_YOUR_MUSIC_SELECTION": "Your music",
    "BOOK_COPY_DESCRIPTION": "%s", "BOOK_COPY_LABEL": "Photobook", "BOOK_COPY_PRICE": "%s",
    "BOOK_COPY_QUANTITY": "%s", "DVD_COPY_DESCRIPTION": "%s", "DVD_COPY_LABEL": "Extra DVD",
    "DVD_COPY_PRICE": "%s", "DVD_COPY_QUANTITY": "%s", "DVD_ORIGINAL_DESCRIPTION": "%s",
    "DVD_ORIGINAL_LABEL": "DVD", "DVD_ORIGINAL_PRICE": "%s", "DVD_ORIGINAL_QUANTITY": "1",
    "POSTER_COPY_DESCRIPTION": "%s", "POSTER_COPY_LABEL": "Poster", "POSTER_COPY_PRICE": "%s",
    "POSTER_COPY_QUANTITY": "%s", "ESTIMATED_TAX": "%s", "ESTIMATED_TAX_LABEL": "Estimated tax",
    "KIT_DISCOUNT": "-%s", "KIT_DISCOUNT_LABEL": "Discount", "PRODUCT_SUBTOTAL": "%s",
    "PRODUCT_SUBTOTAL_LABEL": "Total", "SHIPPING_AND_HANDLING": "%s",
    "SHIPPING_AND_HANDLING_LABEL": "Shipping and handling",
    "MUSIC_SELECTION_TITLE": "Music library",
    "MUSIC_SELECTION_INSTRUCTIONS": "Choose songs from the library and add them to your movie.",
    "ADD_MUSIC_INSTRUCTIONS": "Select a song, then press Add music.",
    "SELECTED_MUSIC_INSTRUCTIONS": "Songs in your movie",
    "DIRECTORY_PATH": "%s", "DIRECTX_DOWNLOAD_TEXT": "The graphics check needs an update.",
    "DOWNLOADING_DIRECTX": "Downloading...", "DOWNLOAD_PROGRESS_TEXT": "Downloading",
    "DOWNLOAD_PROGRESS_PERCENT": "%s%%", "PROGRESS_PERCENT": "%s",
    "USPS_ADDRESSES": "Suggested addresses", "YOUR_ADDRESS": "Your address",
    "YOUR_ADDRESS_ADDENDUM": "(as you typed it)",
    "DLG_UPDATES_AVAILABLE": "Updates available", "DLG_UPDATES_DOWNLOAD": "Downloading update",
    "DLG_DOWNLOAD_STYLE": "Downloading style",
}

# The order pages' captions of their form fields.
ORDER_FORM_LABELS = {
    "FIRST_NAME_LABEL": "First name", "LAST_NAME_LABEL": "Last name",
    "ADDRESS1_LABEL": "Address", "ADDRESS2_LABEL": "Address (line 2)", "CITY_LABEL": "City",
    "STATE_LABEL": "State", "ZIP_LABEL": "ZIP code", "EMAIL_LABEL": "E-mail",
    "EMAIL_CONFIRM_LABEL": "E-mail again", "PHONE_LABEL": "Phone",
    "SAME_AS_SHIPPING_LABEL": "Billing address same as shipping address",
    "SHIP_METHOD_LABEL": "Ship method", "CARD_TYPE_LABEL": "Card type",
    "CARD_NUMBER_LABEL": "Card number", "NAME_ON_CARD_LABEL": "Name on card",
    "CARD_EXPIRY_LABEL": "Expires", "CARD_CODE_LABEL": "Security code",
}
LABELS.update(ORDER_FORM_LABELS)

# What the postal service doubts, shown on the face of its error popup (named as the face).
USPS_LABELS = {
    "DLG_USPS_130_134_138": "The postal service does not know this address, or its ZIP code "
                            "does not match the city and state.",
    "DLG_USPS_131": "The address has no house number.",
    "DLG_USPS_132": "The address is missing its street or its city.",
    "DLG_USPS_133": "The state is not a state of the United States.",
    "DLG_USPS_135": "The street is not known in this city.",
    "DLG_USPS_136": "Mail cannot be delivered to this address.",
}
LABELS.update(USPS_LABELS)

# Labels drawn on a popup's light face; every other label sits on a dark page.
ON_FACE = {
    "MUSIC_SELECTION_TITLE", "MUSIC_SELECTION_INSTRUCTIONS", "ADD_MUSIC_INSTRUCTIONS",
    "SELECTED_MUSIC_INSTRUCTIONS", "DOWNLOAD_PROGRESS_TEXT", "DOWNLOAD_PROGRESS_PERCENT",
    "PROGRESS_PERCENT", "USPS_ADDRESSES", "YOUR_ADDRESS", "YOUR_ADDRESS_ADDENDUM",
    "DIRECTX_DOWNLOAD_TEXT", "DOWNLOADING_DIRECTX", "DLG_UPDATES_AVAILABLE",
    "DLG_UPDATES_DOWNLOAD", "DLG_DOWNLOAD_STYLE",
} | set(USPS_LABELS)


# The tracks the volume knob (BTN_VOLUME, 14 x 14) slides along: (left, right, knob top) of its
# range in the picture's coordinates, as the style pages' sample panel and the movie player set
# it. The groove runs through the knob's middle.
VOLUME_TRACKS = {
    "DLG_SELECT_STYLE": (380, 454, 532), "DLG_SINGLE_STYLE": (380, 454, 532),
    "PREVIEW_PANEL": (349, 423, 361), "PREVIEW_PANEL_DISABLED": (349, 423, 361),
}


def draw_volume_track(c, name, groove, light):
    if name not in VOLUME_TRACKS:
        return
    left, right, top = VOLUME_TRACKS[name]
    y = top + 7
    c.rounded(left, y - 2, right, y + 2, 2, groove)
    c.fill(left + 2, y - 1, right - 2, y, light)


def draw_page(name):
    c = Canvas(1000, 698)
    c.vgradient(0, 0, 1000, 698, SLATE_LIGHT, SLATE_DARK)
    c.fill(0, 0, 1000, 28, SLATE_DARK)           # tab band
    c.fill(0, 28, 1000, 30, TEAL)                 # accent line
    c.fill(0, 655, 1000, 698, SLATE_DARK)         # button band
    c.fill(0, 654, 1000, 655, TEAL_DARK)
    # A quiet light panel where the page puts its content, with room round what stands at its
    # edges (the security code's box at the bottom, the music list's caption at the right).
    c.rounded(12, 44, 988, 650, 12, PAPER, 36)
    draw_volume_track(c, name, SLATE_DARK, SLATE_LIGHT)
    return c


# The band along the top of a face: 40 high where the face puts a title or controls in it, 28
# high on the message faces (their text starts at y = 35, below it), a thin accent strip on
# faces whose content says what they are.
FACE_BANDS = {
    "DLG_MESSAGE": 28, "DLG_WARNING": 28, "DLG_ERROR": 28, "DLG_VERIFY": 28,
    "DLG_NO_INTERNET": 28, "DLG_ADDRESS_VERIFY": 44,
}

# Headings drawn into a face's band, for faces whose popup puts no title of its own there.
FACE_HEADINGS = {"DLG_ADDRESS_VERIFY": "CHECK YOUR ADDRESS"}


def draw_face(w, h, accent, band=40):
    c = Canvas(w, h, (0, 0, 0), 0)
    c.rounded(0, 0, w, h, 14, SLATE)
    c.rounded(2, 2, w - 2, h - 2, 12, PAPER)
    c.fill(2, 8, w - 2, band, accent)
    c.rounded(2, 2, w - 2, band, 12, accent)
    c.fill(2, band, w - 2, band + 2, PAPER_DARK)
    return c


def draw_button(w, h, shape, state):
    base = {"up": TEAL, "down": TEAL_DARK, "disabled": GREY, "selected": TEAL_LIGHT}[state]
    c = Canvas(w, h, (0, 0, 0), 0)
    if shape == "pill":
        c.rounded(0, 0, w, h, min(h // 2, 10), base)
        c.fill(4, 1, w - 4, 2, (255, 255, 255), 60 if state != "disabled" else 20)
    elif shape == "light":
        edge = {"up": TEAL_DARK, "down": SLATE, "disabled": GREY, "selected": SLATE}[state]
        c.rounded(0, 0, w, h, min(h // 2, 10), edge)
        c.rounded(1, 1, w - 1, h - 1, min(h // 2, 10) - 1,
                  PAPER_DARK if state == "down" else PAPER)
    elif shape == "tab":
        tab = {"up": SLATE_LIGHT, "down": TEAL_DARK, "disabled": SLATE, "selected": TEAL}[state]
        c.rounded(0, 0, w, h + 8, 8, tab)
        c.fill(0, h - 2, w, h, TEAL if state in ("selected", "down") else SLATE_DARK)
    elif shape == "link":
        c.fill(0, h - 2, w, h - 1, base)
    elif shape == "check" or shape == "radio":
        if shape == "check":
            c.fill(0, 0, w, h, PAPER)
            c.frame(0, 0, w, h, SLATE)
        else:
            # The same mark as the lined radio button's: 14 across.
            c.disc(w / 2 - 0.5, h / 2 - 0.5, 7, SLATE)
            c.disc(w / 2 - 0.5, h / 2 - 0.5, 5.5, PAPER)
        if state in ("selected", "down"):
            if shape == "check":
                c.fill(3, 3, w - 3, h - 3, TEAL)
            else:
                c.disc(w / 2 - 0.5, h / 2 - 0.5, w / 4, TEAL)
    elif shape == "lined":
        c.fill(0, h - 1, w, h, PAPER_DARK)
        c.disc(10, h / 2, 7, SLATE)
        c.disc(10, h / 2, 5.5, PAPER)
        if state in ("selected", "down"):
            c.disc(10, h / 2, 3.5, TEAL)
    elif shape == "ibar":
        c.fill(0, 0, w, h, base)
    elif shape in ("play", "pause", "stop", "rewind", "remove", "rotate", "zoom", "knob"):
        c.disc(w / 2 - 0.5, h / 2 - 0.5, w / 2, base)
        g = PAPER
        m = max(3, w // 4)
        if shape == "play":
            c.triangle_right(m + 2, m, w - m, h - m, g)
        elif shape == "pause":
            c.fill(m, m, m + (w - 2 * m) // 3, h - m, g)
            c.fill(w - m - (w - 2 * m) // 3, m, w - m, h - m, g)
        elif shape == "stop":
            c.fill(m, m, w - m, h - m, g)
        elif shape == "rewind":
            # Back to the start: a bar at the left with a triangle pointing at it, the play
            # icon's triangle turned round.
            c.fill(m + 1, m, m + 3, h - m, g)
            c.triangle_left(m + 3, m, w - m - 1, h - m, g)
        elif shape == "remove":
            for i in range(m, w - m):
                c.put(i, i, g)
                c.put(w - 1 - i, i, g)
        elif shape == "rotate":
            c.disc(w / 2 - 0.5, h / 2 - 0.5, w / 2 - m + 1, g)
            c.disc(w / 2 - 0.5, h / 2 - 0.5, w / 2 - m - 1, base)
        elif shape == "zoom":
            c.fill(m, h // 2 - 1, w - m, h // 2 + 1, g)
            c.fill(w // 2 - 1, m, w // 2 + 1, h - m, g)
    return c


# Capital letters on a 5x7 grid, for the words drawn into pictures.
GLYPHS = {
    "N": ["X...X", "XX..X", "XX..X", "X.X.X", "X..XX", "X..XX", "X...X"],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    "W": ["X...X", "X...X", "X...X", "X.X.X", "X.X.X", "XX.XX", "X...X"],
    "A": [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "C": [".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."],
    "D": ["XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."],
    "H": ["X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "K": ["X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"],
    "O": [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "S": [".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."],
    "U": ["X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "Y": ["X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X.."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def draw_word(c, word, w, h, scale, colour):
    """The word in GLYPHS letters of scale-pixel cells, centred in a w x h picture."""
    width = len(word) * 5 * scale + (len(word) - 1) * 2 * scale
    x = (w - width) // 2
    y = (h - 7 * scale) // 2
    for letter in word:
        for row, line in enumerate(GLYPHS[letter]):
            for col, cell in enumerate(line):
                if cell == "X":
                    c.fill(x + col * scale, y + row * scale, x + (col + 1) * scale,
                           y + (row + 1) * scale, colour)
        x += 7 * scale


def draw_icon(w, h, kind):
    c = Canvas(w, h, (0, 0, 0), 0)
    if kind == "logo":
        c.fill(0, 0, 38, 38, TEAL)
        c.fill(8, 8, 30, 14, PAPER)
        c.fill(8, 24, 30, 30, PAPER)
        for i in range(8, 30):
            c.fill(30 - i + 8 - 3, i, 30 - i + 8 + 3, i + 1, PAPER)
        c.fill(48, 16, 429, 22, TEAL_LIGHT)
    elif kind in ("photo", "stage"):
        c.vgradient(0, 0, w, h, (120, 170, 210), (230, 240, 250))
        c.disc(w * 0.75, h * 0.3, min(w, h) * 0.08, (250, 220, 120))
        for x in range(w):
            top = int(h * 0.65 - 40 * abs(((x / w) * 2) % 2 - 1))
            c.fill(x, top, x + 1, h, (70, 120, 90))
        if kind == "stage":
            c.frame(0, 0, w, h, SLATE, 3)
    elif kind in ("folder", "folder_open"):
        c.fill(1, 3, w // 2, 5, AMBER)
        c.fill(1, 5, w - 1, h - 2, AMBER)
        if kind == "folder_open":
            c.fill(3, 8, w - 1, h - 2, (250, 200, 100))
    elif kind == "field":
        c.rounded(0, 0, w, h, 4, SLATE)
        c.rounded(1, 1, w - 1, h - 1, 3, (255, 255, 255))
    elif kind == "tick":
        c.disc(w / 2 - 0.5, h / 2 - 0.5, w / 2, TEAL)
        for i in range(4, 8):
            c.fill(i, i + 4, i + 2, i + 6, PAPER)
        for i in range(8, 14):
            c.fill(i, 16 - i, i + 2, 18 - i, PAPER)
    elif kind == "warn":
        for y in range(2, h - 1):
            half = (y - 2) // 2 + 1
            c.fill(w // 2 - half, y, w // 2 + half, y + 1, AMBER)
        c.fill(w // 2 - 1, 6, w // 2 + 1, 12, SLATE)
        c.fill(w // 2 - 1, 14, w // 2 + 1, 16, SLATE)
    elif kind == "badge":
        # Drawn at (834, 47): the badge keeps 8 pixels clear at the top and right so that it
        # sits inside the style panel (from y = 50, to x = 976) and above the list (y = 82).
        c.rounded(2, 8, w - 8, h - 8, 8, RED)
        draw_word(c, "NEW", w - 6, h, 2, PAPER)
    elif kind == "badge_small":
        c.rounded(0, 0, w, h, min(h // 2, 8), RED)
        c.fill(w // 4, h // 2 - 1, w - w // 4, h // 2 + 1, PAPER)
    elif kind == "bar":
        c.rounded(0, 0, w, h, h // 2, PAPER_DARK)
        c.rounded(2, 2, w - 2, h - 2, h // 2 - 2, TEAL)
    elif kind == "trough":
        c.rounded(0, 0, w, h, h // 2, SLATE_DARK)
        c.rounded(1, 1, w - 1, h - 1, h // 2 - 1, PAPER_DARK)
    elif kind == "fill":
        c.rounded(0, 0, w, h, h // 2, TEAL_DARK)
        c.rounded(1, 1, w - 1, h // 2, h // 2 - 1, TEAL)
    elif kind == "spinner":
        for i in range(8):
            import math
            a = i * math.pi / 4
            c.disc(16 + 11 * math.cos(a), 16 + 11 * math.sin(a), 3, TEAL, 80 + i * 20)
    elif kind.startswith("class"):
        i = int(kind[5:])
        hues = [TEAL, AMBER, RED, TEAL_DARK, SLATE_LIGHT, TEAL_LIGHT, GREY]
        c.rounded(0, 0, w, h, 3, hues[i % len(hues)])
        c.fill(4, 4 + i % 3 * 2, w - 4, 6 + i % 3 * 2, PAPER)
        c.fill(4, 10, 4 + i % 8 + 2, 12, PAPER)
    return c


# ---- animated GIF ------------------------------------------------------------------------------

def lzw_literals(indices):
    """LZW data of 8-bit indices written as literals only: a clear code every 254 codes keeps the
    code width at 9 bits, which every decoder reads."""
    clear, end = 256, 257
    codes = []
    for i, value in enumerate(indices):
        if i % 254 == 0:
            codes.append(clear)
        codes.append(value)
    codes.append(end)
    out = bytearray()
    acc = bits = 0
    for code in codes:
        acc |= code << bits
        bits += 9
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def gif(width, height, palette, frames, delays):
    """An animated GIF that loops forever; index 0 is transparent, each frame has its own delay
    (hundredths of a second) and is cleared before the next."""
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)  # global table of 256 colours
    table = list(palette) + [(0, 0, 0)] * (256 - len(palette))
    for r, g, b in table:
        out += bytes((r, g, b))
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for pixels, delay in zip(frames, delays):
        out += b"\x21\xF9\x04" + bytes((0x09,)) + struct.pack("<H", delay) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += bytes((8,)) + sub_blocks(lzw_literals(pixels))
    out += b"\x3B"
    return bytes(out)


def spinner_frames(w, h, count):
    """Eight dots on a ring; the bright one moves on by one dot per frame."""
    import math
    shades = [(43 + (120 - 43) * k // 7, 167 + (212 - 167) * k // 7, 160 + (204 - 160) * k // 7)
              for k in range(8)]
    palette = [(0, 0, 0)] + shades
    frames = []
    for f in range(count):
        pixels = bytearray(w * h)
        for i in range(8):
            a = i * math.pi / 4
            cx, cy = w / 2 + 11 * math.cos(a), h / 2 + 11 * math.sin(a)
            shade = 1 + (i - f) % 8
            r = 2.2 + 1.4 * ((shade - 1) / 7)
            for y in range(h):
                for x in range(w):
                    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                        pixels[y * w + x] = shade
        frames.append(bytes(pixels))
    return palette, frames


def animation_path(name):
    return "Skin\\Images\\%s.gif" % name


# ---- resource lists ----------------------------------------------------------------------------

def xml_attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def image_path(name):
    return "Skin\\Images\\%s.png" % name


def resource_lists():
    out = []
    w = out.append
    w("\t<!-- skin resources begin: written by demo/tools/make_skin.py, do not edit -->")
    w("\t<ImageResourceList>")
    for name in PAGES + [f[0] for f in FACES] + sorted(ICONS):
        w('\t\t<ImageResource id="%s" src="%s"/>' % (name, image_path(name)))
    for name in sorted(ANIMATIONS):
        w('\t\t<ImageResource id="%s" src="%s"/>' % (name, animation_path(name)))
    w("\t</ImageResourceList>")
    w("\t<ButtonResourceList>")
    for name in sorted(BUTTONS):
        _, _, shape = BUTTONS[name]
        label = BUTTON_LABELS.get(name, "")
        colour = "#1E2A3A" if shape in ("link", "lined", "radio", "light") else "#FFFFFF"
        if name in LINKS_ON_PAGES:
            colour = "#78D4CC"
        if name == "BTN_DIRECTX_LEARNMORE_BLACK":
            colour = "#000000"
        attrs = ['id="%s"' % name]
        for state in ("up", "down", "disabled", "selected"):
            key = {"up": "btnUp", "down": "btnDown", "disabled": "btnDisabled",
                   "selected": "btnSelected"}[state]
            attrs.append('%s="%s"' % (key, image_path("%s_%s" % (name, state))))
        if label:
            attrs.append('label="%s"' % xml_attr(label))
        attrs.append('fontName="Liberation Sans BOLD"')
        # Radio buttons carry their choice as the label: the same size for both kinds.
        small = BUTTONS[name][1] < 22 and shape != "radio"
        attrs.append('fontSize="%d"' % (9 if small else 10))
        attrs.append('normalTextColor="%s"' % colour)
        attrs.append('disabledTextColor="#DDDDDD"')
        attrs.append('selectedTextColor="#1E2A3A"')
        w("\t\t<ButtonResource %s/>" % " ".join(attrs))
    w("\t</ButtonResourceList>")
    w("\t<PaletteResourceList>")
    for name in sorted(PALETTES):
        font, size, bg, fg = PALETTES[name]
        w('\t\t<PaletteResource id="%s" fontName="%s" fontSize="%d" backgroundColor="%s" '
          'foregroundColor="%s"/>' % (name, font, size, bg, fg))
    w("\t</PaletteResourceList>")
    w("\t<StringResourceList>")
    for name in sorted(MESSAGES):
        title, text, sub = MESSAGES[name]
        attrs = ['id="%s"' % name, 'label="%s"' % xml_attr(title or name.title())]
        if text:
            attrs.append('summary="%s"' % xml_attr(text))
        if sub:
            attrs.append('description="%s"' % xml_attr(sub))
        attrs.append('fontName="Liberation Sans"')
        attrs.append('fontSize="10"')
        attrs.append('fontColor="#1E2A3A"')
        w("\t\t<StringResource %s/>" % " ".join(attrs))
    for name in sorted(LABELS):
        text = LABELS[name]
        attrs = ['id="%s"' % name]
        if "%s" in text:
            # A label's format takes the default label first and the value second: the words
            # before the value are the default label, shown alone while there is no value.
            at = text.index("%s")
            before = text[:at].rstrip()
            if before:
                attrs.append('label="%s"' % xml_attr(before.replace("%%", "%")))
                attrs.append('format="%s"' % xml_attr("%s" + text[len(before):]))
            else:
                attrs.append('label=""')
                attrs.append('format="%s"' % xml_attr(text))
        else:
            attrs.append('label="%s"' % xml_attr(text))
        attrs.append('fontName="Liberation Sans"')
        attrs.append('fontSize="10"')
        attrs.append('fontColor="%s"' % ("#1E2A3A" if name in ON_FACE else "#F2F4F7"))
        w("\t\t<StringResource %s/>" % " ".join(attrs))
    w("\t</StringResourceList>")
    w("\t<FileResourceList>")
    for name in sorted(FILE_PAGES):
        w('\t\t<FileResource id="%s" src="Skin\\Files\\%s"/>' % (name, FILE_PAGES[name][0]))
    w("\t</FileResourceList>")
    w("\t<!-- skin resources end -->")
    return "\n".join(out)


MATRICES = {
    "<ProductMatrix/>": "\n".join([
        "<ProductMatrix>",
        "\t\t<ProductOption refSku=\"QOR-50-0001\" label=\"Classic photo movie\" use=\"default\"",
        "\t\t\tthumbnail=\"..\\..\\QORMediaServer\\QOR-10-0001\\Media\\Thumbnail.png\"/>",
        "\t</ProductMatrix>"]),
    "<ShippingMatrix/>": "\n".join([
        "<ShippingMatrix>",
        "\t\t<ShippingOption id=\"GROUND\" label=\"Ground (5-7 days)\" use=\"default\"/>",
        "\t\t<ShippingOption id=\"2DAY\" label=\"Second day\"/>",
        "\t\t<ShippingOption id=\"OVERNIGHT\" label=\"Overnight\"/>",
        "\t</ShippingMatrix>"]),
    "<MusicMatrix/>": "\n".join([
        "<MusicMatrix>",
        "\t\t<MusicOption id=\"LIBRARY\" label=\"Music library\" use=\"default\"/>",
        "\t</MusicMatrix>"]),
}


def splice(config_path, block):
    """Replaces the generated block of the configuration, or puts it before the root's end.
    Empty matrices get the demo's options."""
    with open(config_path, "rb") as f:
        text = f.read().decode("utf-8")
    for empty, filled in MATRICES.items():
        text = text.replace(empty, filled)
    begin = text.find("\t<!-- skin resources begin")
    end_marker = "<!-- skin resources end -->"
    end = text.find(end_marker)
    if begin >= 0 and end > begin:
        text = text[:begin] + block + text[end + len(end_marker):]
    else:
        close = text.rfind("</")
        if close < 0:
            raise SystemExit("no root end in " + config_path)
        line = text.rfind("\n", 0, close)
        text = text[:line + 1] + block + "\n" + text[line + 1:]
    tmp = config_path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(text.encode("utf-8"))
    os.replace(tmp, config_path)


def main():
    os.makedirs(IMAGES, exist_ok=True)
    os.makedirs(FILES, exist_ok=True)
    for name in PAGES:
        draw_page(name).png(os.path.join(IMAGES, name + ".png"))
    for name, w, h, accent in FACES:
        band = FACE_BANDS.get(name, 40)
        face = draw_face(w, h, accent, band)
        draw_volume_track(face, name, SLATE_LIGHT, PAPER_DARK)
        if name in FACE_HEADINGS:
            draw_word(face, FACE_HEADINGS[name], w, band, 2, PAPER)
        face.png(os.path.join(IMAGES, name + ".png"))
    for name, (w, h, shape) in BUTTONS.items():
        for state in ("up", "down", "disabled", "selected"):
            draw_button(w, h, shape, state).png(
                os.path.join(IMAGES, "%s_%s.png" % (name, state)))
    for name, (w, h, kind) in ICONS.items():
        draw_icon(w, h, kind).png(os.path.join(IMAGES, name + ".png"))
    for name, (w, h, count, delay) in ANIMATIONS.items():
        palette, frames = spinner_frames(w, h, count)
        with open(os.path.join(IMAGES, name + ".gif"), "wb") as f:
            f.write(gif(w, h, palette, frames, [delay] * count))
    stale = os.path.join(IMAGES, "PROGRESS_ANIMATION.png")
    if os.path.exists(stale):
        os.remove(stale)
    for name, (file, title, body) in FILE_PAGES.items():
        with open(os.path.join(FILES, file), "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title>"
                    "</head>\n<body style=\"font-family: sans-serif; background: #F2F4F7; "
                    "color: #1E2A3A; margin: 24px 32px; line-height: 1.45\">\n<h1>%s</h1>\n%s\n"
                    "</body></html>\n" % (title, title, body.strip()))
    block = resource_lists()
    config = os.path.join(RES, "Configuration.xml")
    if os.path.exists(config):
        splice(config, block)
    else:
        # Only then is the block kept aside, for the configuration to be made from.
        with open(os.path.join(RES, "Skin", "SkinResources.xml.txt"), "w", encoding="utf-8") as f:
            f.write(block + "\n")
        print("no %s yet: the block is in Skin/SkinResources.xml.txt" % config, file=sys.stderr)


if __name__ == "__main__":
    main()
