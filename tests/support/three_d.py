"""What a drawn 3-D chart shows, read from the chart in the page: where the box's corners, each axis's tick
labels and name, the legend and the colour scale land on the canvas, and whether each of them reads
(inside the canvas, no text on another, nothing over the box, tick labels drawn whole)."""
import io

import numpy as np

# The chart library draws the axis texts of a 3-D grid as sprites: a point of the scene, projected by the
# camera, and a box of pixels beside it. Page pixels, from the chart's top left corner.
MEASURE = """(el) => {
  const chart = echarts.getInstanceByDom(el);
  const view = chart._componentsViews.find((v) => v && v._axes && v._control);
  const grid = chart.getModel().getComponent('grid3D');
  const vp = grid.coordinateSystem.viewGL.viewport, dpr = vp.devicePixelRatio || 1, H = chart.getHeight();
  const camera = view._control.getCamera();
  const mul = (m, v) => [0, 1, 2, 3].map((r) => m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3]);
  // The viewport's y counts from the canvas's bottom edge.
  const page = (p, m) => {
    const c = mul(camera.projectionMatrix.array, mul(camera.viewMatrix.array, mul(m, [p[0], p[1], p[2], 1])));
    return [vp.x + (c[0] / Math.abs(c[3]) + 1) * 0.5 * vp.width, H - vp.y - (c[1] / Math.abs(c[3]) + 1) * 0.5 * vp.height];
  };
  const axes = view._axes.map((a) => {
    const g = a.labelsMesh.geometry, pos = g.attributes.position.value, off = g.attributes.offset.value;
    const rects = [];
    for (let s = 0; s < pos.length / 12; s++) {
      const at = page([pos[12 * s], pos[12 * s + 1], pos[12 * s + 2]], a.labelsMesh.worldTransform.array);
      const xs = [0, 1, 2, 3].map((k) => off[8 * s + 2 * k] / dpr), ys = [0, 1, 2, 3].map((k) => off[8 * s + 2 * k + 1] / dpr);
      rects.push([at[0] + Math.min(...xs), at[1] - Math.max(...ys), at[0] + Math.max(...xs), at[1] - Math.min(...ys)]);
    }
    const texts = a.labelElements.map((t) => t.style.text);
    const name = a.nameLabelElement;
    return {dim: a.dim, texts: texts, labels: rects.slice(0, texts.length), fontSize: a.labelElements.length ? a.labelElements[0].style.fontSize : null,
            name: name ? name.style.text : null, nameRect: name ? rects[name.__idx] : null};
  });
  const half = ['boxWidth', 'boxHeight', 'boxDepth'].map((k) => grid.get(k) / 2), corners = [];
  for (const x of [-1, 1]) for (const y of [-1, 1]) for (const z of [-1, 1])
    corners.push(page([x * half[0], y * half[1], z * half[2]], view.groupGL.worldTransform.array));
  const others = [];
  ['legend', 'visualMap'].forEach((kind) => chart.getModel().eachComponent(kind, (c) => {
    const v = chart.getViewOfComponentModel(c);
    if (!v || c.get('show') === false) return;
    const r = v.group.getBoundingRect().clone();
    r.applyTransform(v.group.getComputedTransform());
    if (r.width > 0 && r.height > 0) others.push({kind: kind, rect: [r.x, r.y, r.x + r.width, r.y + r.height]});
  }));
  return {width: chart.getWidth(), height: H, axes: axes, corners: corners, others: others};
}"""


def _meets(a, b):
    return a[0] < b[2] - 1 and b[0] < a[2] - 1 and a[1] < b[3] - 1 and b[1] < a[3] - 1


def _texts(m):
    out = []
    for a in m["axes"]:
        out += [(f"{a['dim']} label {t!r}", r) for t, r in zip(a["texts"], a["labels"]) if t != ""]
        if a["name"]:
            out.append((f"{a['dim']} name {a['name']!r}", a["nameRect"]))
    return out


def problems(m):
    """What does not read on the measured chart m, as texts; empty when everything does."""
    W, H = m["width"], m["height"]
    inside = lambda r: r[0] >= -1 and r[1] >= -1 and r[2] <= W + 1 and r[3] <= H + 1
    found = [f"{what} leaves the canvas at {[round(v) for v in r]}" for what, r in _texts(m) if not inside(r)]
    texts = _texts(m)
    found += [f"{one} on {other}" for i, (one, r) in enumerate(texts) for other, q in texts[i + 1:] if _meets(r, q)]
    xs, ys = [c[0] for c in m["corners"]], [c[1] for c in m["corners"]]
    box = [min(xs), min(ys), max(xs), max(ys)]
    if not inside(box):
        found.append(f"the box leaves the canvas at {[round(v) for v in box]}")
    for o in m["others"]:
        if not inside(o["rect"]):
            found.append(f"the {o['kind']} leaves the canvas at {[round(v) for v in o['rect']]}")
        if _meets(o["rect"], box):
            found.append(f"the {o['kind']} covers the box")
        found += [f"the {o['kind']} covers {what}" for what, r in _texts(m) if _meets(o["rect"], r)]
    return found


def box_height(m):
    ys = [c[1] for c in m["corners"]]
    return max(ys) - min(ys)


def cut_labels(m, png, offset=(0, 0)):
    """Tick labels of numbers whose drawn digits are shorter than 0.6 of the font size: their tops are cut.
    `png` is a screenshot holding the chart at `offset` (its top left corner in the screenshot)."""
    from PIL import Image
    im = np.asarray(Image.open(io.BytesIO(png)).convert("RGB")).astype(int)
    grey = (im.max(axis=2) - im.min(axis=2) < 30) & (im.mean(axis=2) < 170)    # text ink, not the coloured points
    cut = []
    for a in m["axes"]:
        size = a["fontSize"] or 12
        for text, r in zip(a["texts"], a["labels"]):
            if not text or not all(ch in "0123456789.-e" for ch in text):
                continue
            x0, y0 = int(round(r[0] + offset[0])), int(round(r[1] + offset[1]))
            x1, y1 = int(round(r[2] + offset[0])), int(round(r[3] + offset[1]))
            rows = np.flatnonzero(grey[max(y0, 0):max(y1, 0), max(x0, 0):max(x1, 0)].any(axis=1))
            if rows.size and rows[-1] - rows[0] + 1 < 0.6 * size:
                cut.append(f"{a['dim']} label {text!r}: {rows[-1] - rows[0] + 1} px of ink")
    return cut
