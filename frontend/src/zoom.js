/** Shrinks the page to fit windows smaller than 900 x 700; never enlarges it. */
export function zoomFor(width, height) {
  return Math.min(width / 900, height / 700, 1);
}

export function applyZoom() {
  document.documentElement.style.zoom = String(zoomFor(window.innerWidth, window.innerHeight));
}
