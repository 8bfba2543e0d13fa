(el) => {
  const chart = echarts.getInstanceByDom(el);
  const model = chart.getModel();
  const out = { legend: [], labels: [], reference: [], text: [], tooltip: [], axis_name: [], colour_scale: [] };
  const zrW = chart.getWidth(), zrH = chart.getHeight();

  // Text elements of a component view (or of the whole chart), as drawn: text, rectangle, anid.
  function texts(group) {
    const found = [];
    group.traverse((e) => {
      if (e.type !== 'text' || e.ignore || e.invisible) return;
      const s = e.style || {};
      if (s.text == null || String(s.text).trim() === '' || s.opacity === 0) return;
      let hidden = false;
      for (let p = e; p; p = p.parent) if (p.ignore || p.invisible) hidden = true;
      if (hidden) return;
      const r = e.getBoundingRect().clone();
      r.applyTransform(e.getComputedTransform());
      const m = e.getComputedTransform() || [1, 0, 0, 1, e.x || 0, e.y || 0];
      found.push({ text: String(s.text), rect: r, anid: e.anid || '', anchor: [m[4], m[5]] });
    });
    return found;
  }
  function overlap(a, b) {
    return a.x < b.x + b.width - 1 && b.x < a.x + a.width - 1 && a.y < b.y + b.height - 1 && b.y < a.y + a.height - 1;
  }
  const views = [];
  model.eachComponent((mainType, comp) => {
    const v = chart.getViewOfComponentModel(comp);
    if (v && v.group) views.push([mainType, comp, v]);
  });
  model.eachSeries((s) => {
    const v = chart.getViewOfSeriesModel(s);
    if (v && v.group) views.push(['series', s, v]);
  });

  // 1. Every legend entry is drawn in the colour of the series it names.
  model.eachComponent('legend', (lg) => {
    if (!lg.get('show')) return;
    lg.getData().forEach((item) => {
      const name = item.get('name');
      model.eachSeries((s) => {
        if (s.name !== name) return;
        const data = s.getData();
        const key = data.getVisual('drawType') || 'fill';
        const style = data.getVisual('style') || {};
        const legendColour = style[key];
        for (let i = 0; i < data.count(); i++) {
          const st = data.getItemVisual(i, 'style');
          const c = st && st[key];
          if (c != null && String(c) !== String(legendColour)) {
            out.legend.push(`legend "${name}" is ${legendColour}, its series draws ${c}`);
            return;
          }
        }
      });
    });
  });

  // 2. Every drawn label of a category axis names the bar beside it.
  ['xAxis', 'yAxis'].forEach((mainType) => {
    model.eachComponent(mainType, (axisModel, axisIndex) => {
      const axis = axisModel.axis;
      if (!axis || axis.type !== 'category' || !axisModel.get('show')) return;
      const view = chart.getViewOfComponentModel(axisModel);
      if (!view) return;
      const categories = axisModel.getCategories();
      const bars = [];
      model.eachSeries((s) => {
        if (s.subType !== 'bar') return;
        const sa = s.getReferringComponents(mainType, { useDefault: true }).models[0];
        if (sa !== axisModel) return;
        const data = s.getData();
        const dim = data.mapDimension(axis.dim);
        for (let i = 0; i < data.count(); i++) {
          const layout = data.getItemLayout(i);
          if (!layout) continue;
          const centre = axis.dim === 'x' ? layout.x + layout.width / 2 : layout.y + layout.height / 2;
          const ord = data.get(dim, i);
          bars.push({ centre, name: categories[ord] });
        }
      });
      if (!bars.length) return;
      const band = Math.abs(axis.getBandWidth()) / 2 + 1;
      texts(view.group).filter((t) => t.anid.startsWith('label_')).forEach((t) => {
        // A label stands at its tick: the anchor of its text (a rotated label ends there).
        const c = axis.dim === 'x' ? t.anchor[0] : t.anchor[1];
        const beside = bars.filter((b) => Math.abs(b.centre - c) <= band);
        // A category without a bar may keep its label; a label beside another category's bar may not.
        if (beside.length && !beside.some((b) => String(b.name) === t.text || String(b.name).startsWith(t.text.replace(/\.\.\.?$/, '')))) {
          out.labels.push(`${mainType}[${axisIndex}] label "${t.text}" sits beside the bar of "${beside[0].name}"`);
        }
      });
    });
  });

  // 3. Reference lines lie inside the range of their axis.
  model.eachSeries((s) => {
    const ml = s.get('markLine');
    if (!ml || !ml.data) return;
    ml.data.forEach((d) => {
      const entries = Array.isArray(d) ? d : [d];
      entries.forEach((e) => {
        ['xAxis', 'yAxis'].forEach((key) => {
          if (e == null || typeof e[key] !== 'number') return;
          const axisModel = s.getReferringComponents(key, { useDefault: true }).models[0];
          if (!axisModel || !axisModel.axis || axisModel.axis.type === 'category') return;
          const [lo, hi] = axisModel.axis.scale.getExtent();
          if (e[key] < lo || e[key] > hi) out.reference.push(`${key} line at ${e[key]} outside the axis range [${lo}, ${hi}]`);
        });
      });
    });
  });

  // 4. No drawn text reads "null", "undefined", "NaN" or a name the library makes up ("series0").
  const all = texts(chart.getZr().storage.getRoots ? { traverse: (f) => chart.getZr().storage.getRoots().forEach((r) => r.traverse(f)) } : null);
  all.forEach((t) => {
    if (/\bnull\b|\bundefined\b|\bNaN\b|series\s?\u0000?\d+/.test(t.text)) out.text.push(`drawn text "${t.text}"`);
  });

  // 5. Axis names keep clear of the labels of their axis, and stay on the canvas.
  ['xAxis', 'yAxis'].forEach((mainType) => {
    model.eachComponent(mainType, (axisModel, axisIndex) => {
      const view = chart.getViewOfComponentModel(axisModel);
      if (!view || !axisModel.get('show') || !axisModel.get('name')) return;
      const ts = texts(view.group);
      const labels = ts.filter((t) => t.anid.startsWith('label_'));
      const names = ts.filter((t) => t.text === String(axisModel.get('name')) && !t.anid.startsWith('label_'));
      names.forEach((n) => {
        const hit = labels.find((l) => overlap(l.rect, n.rect));
        if (hit) out.axis_name.push(`${mainType}[${axisIndex}] name "${n.text}" overlaps its label "${hit.text}"`);
        if (n.rect.x < -1 || n.rect.y < -1 || n.rect.x + n.rect.width > zrW + 1 || n.rect.y + n.rect.height > zrH + 1)
          out.axis_name.push(`${mainType}[${axisIndex}] name "${n.text}" is cut at the canvas edge`);
      });
    });
  });

  // 6. A colour scale keeps clear of the axis labels and names and of the title: the rectangle its drawn
  // shapes and texts cover meets no text of those components.
  function drawnRect(group) {
    let box = null;
    group.traverse((e) => {
      if (e.type === 'group' || e.ignore || e.invisible || !e.getBoundingRect) return;
      for (let p = e.parent; p; p = p.parent) if (p.ignore || p.invisible) return;
      if (e.style && e.style.opacity === 0) return;
      const r = e.getBoundingRect().clone();
      if (!(r.width > 0 && r.height > 0)) return;
      r.applyTransform(e.getComputedTransform());
      if (box) box.union(r); else box = r;
    });
    return box;
  }
  model.eachComponent('visualMap', (vm, vmIndex) => {
    if (!vm.get('show')) return;
    const view = chart.getViewOfComponentModel(vm);
    if (!view || !view.group) return;
    const box = drawnRect(view.group);
    if (!box) return;
    views.filter(([mainType]) => mainType === 'xAxis' || mainType === 'yAxis' || mainType === 'title').forEach(([mainType, comp, v]) => {
      if (!comp.get('show')) return;
      texts(v.group).forEach((t) => {
        if (overlap(box, t.rect)) out.colour_scale.push(`colour scale ${vmIndex} covers ${mainType}[${comp.componentIndex}] text "${t.text}"`);
      });
    });
  });

  // 7. Tooltips: the header names the series (no made-up or stand-in name), numbers are rounded.
  const tips = [];
  model.eachSeries((s) => {
    const data = s.getData();
    if (!data.count()) return;
    const i = Math.floor(data.count() / 2);
    chart.dispatchAction({ type: 'showTip', seriesIndex: s.seriesIndex, dataIndex: i });
    const tip = Array.prototype.slice.call(el.querySelectorAll('div')).filter((d) => d.style.zIndex === '9999999' && d.style.display !== 'none');
    const text = tip.length ? tip[tip.length - 1].innerText : '';
    tips.push([s.name, text]);
    if (/\bnull\b|\bundefined\b|\bNaN\b|series\s?\u0000?\d+|box_chart|\bheatmap\b/.test(text)) out.tooltip.push(`tooltip of "${s.name}" reads "${text}"`);
    if ((text.match(/\d+\.\d+/g) || []).some((n) => n.replace('.', '').replace(/^0+/, '').replace(/0+$/, '').length > 6)) out.tooltip.push(`tooltip of "${s.name}" prints an unrounded number: "${text}"`);
    chart.dispatchAction({ type: 'hideTip' });
  });
  out.tips = tips;
  return out;
}
