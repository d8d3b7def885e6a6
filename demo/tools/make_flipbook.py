#!/usr/bin/env python3
"""Writes the photobook preview's page-flip viewer into the media server's "QOR" folder.

  QORMediaServer/QOR/PhotoBookPreview.html   the viewer: shows the pages that config.xml
                                             names (else "../QOR/Preview/pgNN.jpg") two at a
                                             time over "BookPreviewBackground.jpg", flips on a
                                             click or the arrow keys, stops at the first page
                                             that is missing
  QORMediaServer/QOR/Preview/Rendering.jpg   the page shown until a page is rendered

The program copies the folder into its work folder before a preview and writes config.xml
beside the page; the viewer reads nothing else. The picture is drawn with the skin generator's
canvas and turned into a JPEG by Debian's ffmpeg.
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

import make_skin as skin

VIEWER = os.path.join(skin.DEMO, "QORMediaServer", "QOR")

PAGE = """<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Photobook preview</title>
<style>
  html, body { margin: 0; height: 100%; overflow: hidden; background: #1e2a3a; }
  /* The picture of the popup under the browser, unscaled: the browser reaches 2 pixels past the
     popup's edges, so the picture starts 2 pixels in and lines up with what lies beneath. */
  body { background: #1e2a3a url("BookPreviewBackground.jpg") 2px 2px no-repeat; }
  #book { position: absolute; left: 50%; top: 50%; width: 955px; height: 350px;
          margin: -175px 0 0 -477px; display: flex; justify-content: center;
          perspective: 1600px; }
  .page { width: 470px; height: 350px; background: #f4f1ea center / contain no-repeat;
          box-shadow: 0 6px 18px rgba(0, 0, 0, 0.45); transition: transform 0.45s ease; }
  .left { transform-origin: right center; border-right: 1px solid #c9c2b3; }
  .right { transform-origin: left center; }
  .flipping { transform: rotateY(-12deg); }
  #bar { position: absolute; left: 50%; bottom: 20px; transform: translateX(-50%);
         padding: 5px 8px; border-radius: 14px; background: rgba(30, 42, 58, 0.85);
         white-space: nowrap; font: 13px "Liberation Sans", Arial, sans-serif; color: #e8edf2; }
  #where { display: inline-block; min-width: 130px; text-align: center; }
  button { font: inherit; margin: 0 6px; padding: 3px 14px; border: 0; border-radius: 10px;
           background: #2ba7a0; color: #fff; }
  button:disabled { background: #51606f; }
</style>
</head>
<body>
<div id="book"><div id="left" class="page left"></div><div id="right" class="page right"></div></div>
<div id="bar"><button id="back">&#9664;</button><span id="where">Rendering...</span><button id="next">&#9654;</button></div>
<script>
// The pages are named by config.xml beside this page (the program writes it for every preview);
// where it cannot be read, the pages of the branding's Preview folder are found by loading them.
// Pages load side by side; the book is every page up to the first one that does not load.
const BATCH = 24;
const fallback = "../QOR/Preview/";
const stamp = "?t=" + Date.now();
let names = null;        // the pages config.xml names, or null while probing
const state = [];        // per page: undefined (loading), true (loaded), false (failed)
let pages = [];          // the addresses of the pages of the book, in order
let spread = 0;
function probeName(n) { return fallback + "pg" + String(n).padStart(2, "0") + ".jpg"; }
function show() {
  const left = spread * 2, right = left + 1;
  document.getElementById("left").style.backgroundImage = pages[left] ? "url(" + pages[left] + ")" : "none";
  document.getElementById("right").style.backgroundImage = pages[right] ? "url(" + pages[right] + ")" : "none";
  const last = Math.max(0, Math.ceil(pages.length / 2) - 1);
  document.getElementById("where").textContent = pages.length ?
      "Pages " + (left + 1) + (pages[right] ? "-" + (right + 1) : "") + " of " + pages.length : "Rendering...";
  document.getElementById("back").disabled = spread === 0;
  document.getElementById("next").disabled = spread >= last;
}
function settle() {
  // The book grows over the run of loaded pages from the first.
  const book = [];
  for (let i = 0; i < state.length && state[i] === true; ++i)
    book.push((names ? names[i] : probeName(i + 1)) + stamp);
  if (book.length !== pages.length) { pages = book; show(); }
  // Probing: every page of the batch loaded, so the book may go on.
  if (!names && book.length === state.length && state.length < 99) load(state.length, BATCH);
}
function load(from, count) {
  const end = Math.min(names ? names.length : 99, from + count);
  for (let i = from; i < end; ++i) {
    state[i] = undefined;
    const probe = new Image();
    probe.onload = () => { state[i] = true; settle(); };
    probe.onerror = () => { state[i] = false; settle(); };
    probe.src = (names ? names[i] : probeName(i + 1)) + stamp;
  }
  state.length = Math.max(state.length, end);
}
function start() {
  const request = new XMLHttpRequest();
  request.onload = () => {
    const doc = request.responseXML ||
        new DOMParser().parseFromString(request.responseText || "", "application/xml");
    const listed = doc ? Array.from(doc.getElementsByTagName("page"), p => p.textContent.trim()) : [];
    if (listed.length) { names = listed; load(0, names.length); } else load(0, BATCH);
  };
  request.onerror = () => load(0, BATCH);
  try {
    request.open("GET", "config.xml" + stamp);
    request.send();
  } catch (e) {
    load(0, BATCH);
  }
}
document.getElementById("back").onclick = () => flip(-1);
document.getElementById("next").onclick = () => flip(1);
document.getElementById("book").onclick = (e) => flip(e.clientX < window.innerWidth / 2 ? -1 : 1);
document.onkeydown = (e) => { if (e.key === "ArrowLeft") flip(-1); if (e.key === "ArrowRight") flip(1); };
function flip(step) {
  const last = Math.max(0, Math.ceil(pages.length / 2) - 1);
  const next = Math.min(last, Math.max(0, spread + step));
  if (next === spread) return;
  const page = document.getElementById(step > 0 ? "right" : "left");
  page.classList.add("flipping");
  setTimeout(() => { page.classList.remove("flipping"); spread = next; show(); }, 250);
}
show();
start();
</script>
</body>
</html>
"""


def rendering_picture(path):
    c = skin.Canvas(470, 350, skin.PAPER)
    c.fill(0, 0, 470, 6, skin.TEAL)
    c.rounded(135, 145, 335, 205, 12, skin.SLATE_LIGHT)
    c.fill(165, 170, 305, 180, skin.TEAL_LIGHT)
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "rendering.png")
        c.png(png)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", png, "-q:v", "3", path], check=True)


def main():
    os.makedirs(os.path.join(VIEWER, "Preview"), exist_ok=True)
    tmp = os.path.join(VIEWER, "PhotoBookPreview.html.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(PAGE)
    os.replace(tmp, os.path.join(VIEWER, "PhotoBookPreview.html"))
    rendering_picture(os.path.join(VIEWER, "Preview", "Rendering.jpg"))


if __name__ == "__main__":
    main()
