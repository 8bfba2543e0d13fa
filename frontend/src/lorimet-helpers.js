/* lorimet chart page helpers.
 * Global functions that a chart page calls on its option before drawing it (each takes the option and
 * gives back the option to draw), and after drawing it (auto_axis_namegap). The page's own globals
 * `myChart` (the chart being made) and `dom` (its element) are read when a helper is called, so that
 * several charts in one document each keep their own. */
(function (global) {
  'use strict';

  function asList(v) { return v == null ? [] : (Array.isArray(v) ? v : [v]); }
  function isNum(v) { return typeof v === 'number' && isFinite(v); }
  function escapeHtml(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  // Very large or very small values in scientific notation; others without float noise.
  function formatNumber(v) {
    if (!isNum(v)) return v;
    var a = Math.abs(v);
    if (a !== 0 && (a >= 1e5 || a < 1e-3)) return v.toExponential(2).replace('e+', 'e');
    return String(+v.toPrecision(6));
  }

  function formatValue(v) {
    if (Array.isArray(v)) return v.map(formatValue).join(', ');
    if (typeof v === 'number') return formatNumber(v);
    if (v == null || typeof v === 'object') return '';
    return escapeHtml(v);
  }

  function isValueAxis(axis) {
    return axis && (axis.type === 'value' || axis.type === 'log' || (axis.type == null && axis.data == null));
  }

  function textWidth(text, fontSize) {
    var c = textWidth.canvas || (textWidth.canvas = document.createElement('canvas'));
    var ctx = c.getContext('2d');
    ctx.font = (fontSize || 12) + 'px sans-serif';
    return ctx.measureText(String(text)).width;
  }

  // A first guess of the y-axis name gap from the labels the axis will show; refined after drawing.
  function guessNameGap(axis) {
    var labels = [];
    if (isValueAxis(axis)) {
      labels = [axis.min, axis.max].filter(isNum).map(formatNumber);
      if (!labels.length) labels = ['0.000'];
    } else {
      labels = asList(axis.data).map(function (d) { return d != null && typeof d === 'object' ? d.value : d; });
    }
    var widest = 0;
    labels.forEach(function (l) { widest = Math.max(widest, textWidth(l == null ? '' : l, 12)); });
    return Math.ceil(Math.min(widest, 160) + 20);
  }

  global.support_scientific_notation = function (option) {
    ['xAxis', 'yAxis'].forEach(function (key) {
      asList(option[key]).forEach(function (axis) {
        if (!isValueAxis(axis)) return;
        axis.axisLabel = axis.axisLabel || {};
        if (axis.axisLabel.formatter == null) axis.axisLabel.formatter = formatNumber;
      });
    });
    return option;
  };

  global.custom_axis_label = function (option) {
    asList(option.xAxis).forEach(function (axis) {
      if (!axis || isValueAxis(axis)) return;
      var labels = asList(axis.data).map(function (d) { return String(d != null && typeof d === 'object' ? d.value : d); });
      var longest = labels.reduce(function (m, l) { return Math.max(m, l.length); }, 0);
      axis.axisLabel = axis.axisLabel || {};
      if (axis.axisLabel.rotate == null && labels.length > 6 && longest > 6) axis.axisLabel.rotate = 30;
      if (axis.axisLabel.hideOverlap == null) axis.axisLabel.hideOverlap = true;
    });
    asList(option.yAxis).forEach(function (axis) {
      if (axis && axis.nameGap === 'auto') axis.nameGap = guessNameGap(axis);
    });
    asList(option.xAxis).forEach(function (axis) {
      if (axis && axis.nameGap === 'auto') axis.nameGap = 30;
      if (axis) clearRotatedLabels(axis);
    });
    return option;
  };

  // A centred x-axis name sits below rotated labels: the gap grows to the height the longest label
  // takes when turned, so that the name never runs through the labels.
  function clearRotatedLabels(axis) {
    var rotate = axis.axisLabel && axis.axisLabel.rotate;
    if (!isNum(rotate) || rotate === 0 || axis.name == null || axis.name === '' || isValueAxis(axis)) return;
    if (axis.nameLocation !== 'center' && axis.nameLocation !== 'middle') return;
    var font = (axis.axisLabel && axis.axisLabel.fontSize) || 12;
    var widest = 0;
    asList(axis.data).forEach(function (d) {
      var l = d != null && typeof d === 'object' ? d.value : d;
      widest = Math.max(widest, textWidth(l == null ? '' : l, font));
    });
    var limit = axis.axisLabel && isNum(axis.axisLabel.width) ? axis.axisLabel.width : widest;
    var turn = Math.abs(rotate) * Math.PI / 180;
    var margin = axis.axisLabel && isNum(axis.axisLabel.margin) ? axis.axisLabel.margin : 8;
    var need = Math.ceil(Math.min(widest, limit) * Math.sin(turn) + font * Math.cos(turn) + margin + 12);
    if (!isNum(axis.nameGap) || axis.nameGap < need) axis.nameGap = need;
  }

  var TOOLTIP_KINDS = { bar: 1, line: 1, scatter: 1, effectScatter: 1, scatter3D: 1, surface: 1, line3D: 1, bar3D: 1,
                        heatmap: 1, boxplot: 1 };
  // Names a chart gives a series that stands for no group of its own: no tooltip header shows them.
  var STAND_IN_NAMES = { boxplot: 'box_chart', heatmap: 'heatmap' };

  // The series name as a tooltip header, or '' for a name the chart library made up ("series0") or a stand-in.
  function seriesHeader(s, p) {
    var name = p.seriesName;
    if (name == null || name === '' || String(name).indexOf('\u0000') >= 0) return '';
    if (s.name == null || STAND_IN_NAMES[s.type] === String(name)) return '';
    return escapeHtml(name);
  }

  function axisOf(option, key, index) {
    return asList(option[key])[index || 0] || {};
  }

  function categoryText(axis, v) {
    var data = asList(axis.data);
    if (typeof v === 'number' && Number.isInteger(v) && v >= 0 && v < data.length) {
      var d = data[v];
      v = d != null && typeof d === 'object' ? d.value : d;
    }
    return formatValue(v);
  }

  function named(axis, text) {
    return (axis.name ? escapeHtml(axis.name) + ': ' : '') + text;
  }

  // Heat map cells name both axes (their categories or values) and the cell value, rounded.
  function heatmapBody(option, s, p) {
    var v = asList(p.value);
    var enc = p.encode || {};
    var xi = enc.x ? enc.x[0] : 0, yi = enc.y ? enc.y[0] : 1;
    var x = axisOf(option, 'xAxis', s.xAxisIndex), y = axisOf(option, 'yAxis', s.yAxisIndex);
    var lines = [named(x, categoryText(x, v[xi])), named(y, categoryText(y, v[yi]))];
    var rest = v.filter(function (_, k) { return k !== xi && k !== yi; });
    if (rest.length) lines.push('value: ' + formatValue(rest[rest.length - 1]));
    return lines.join('<br/>');
  }

  // A box names its category and its five statistics, rounded.
  function boxplotBody(option, s, p) {
    var v = asList(p.data && !Array.isArray(p.data) && p.data.value != null ? p.data.value : p.data);
    if (v.length > 5) v = v.slice(v.length - 5);
    var horizontal = s.layout === 'horizontal';
    var cat = axisOf(option, horizontal ? 'yAxis' : 'xAxis', horizontal ? s.yAxisIndex : s.xAxisIndex);
    var lines = [named(cat, escapeHtml(p.name != null ? p.name : ''))];
    ['min', 'Q1', 'median', 'Q3', 'max'].forEach(function (k, i) { if (i < v.length) lines.push(k + ': ' + formatValue(v[i])); });
    return lines.join('<br/>');
  }

  // The values of one series at the pointed axis value: those of the other axis, rounded.
  function axisTipLine(option, p) {
    var s = asList(option.series)[p.seriesIndex] || {};
    var v = p.value, enc = p.encode || {};
    var other = p.axisDim === 'y' ? enc.x : p.axisDim === 'x' ? enc.y : null;
    if (Array.isArray(v)) v = other && other.length ? other.map(function (k) { return v[k]; }) : v.slice(1);
    var name = seriesHeader(s, p);
    return (p.marker || '') + (name ? name + ': ' : '') + formatValue(v);
  }

  global.custom_tooltip = function (option, dimension) {
    var dims = dimension === 3 ? 3 : 2;
    // An axis-triggered tooltip lists the series at the pointed value, by their names, rounded.
    asList(option.tooltip).forEach(function (t) {
      if (!t || t.trigger !== 'axis' || t.formatter != null) return;
      t.formatter = function (params) {
        var list = asList(params);
        if (!list.length) return '';
        var head = list[0].axisValueLabel != null ? list[0].axisValueLabel : list[0].axisValue;
        head = typeof head === 'number' ? formatNumber(head) : escapeHtml(head == null ? '' : head);
        return [head].concat(list.map(function (p) { return axisTipLine(option, p); })).join('<br/>');
      };
    });
    asList(option.series).forEach(function (s) {
      if (!s || !TOOLTIP_KINDS[s.type]) return;
      s.tooltip = s.tooltip || {};
      if (s.tooltip.formatter != null) return;
      s.tooltip.formatter = function (params) {
        return asList(params).map(function (p) {
          var v = p.value, body;
          if (s.type === 'heatmap') {
            body = heatmapBody(option, s, p);
          } else if (s.type === 'boxplot') {
            body = boxplotBody(option, s, p);
          } else if (Array.isArray(v)) {
            body = v.slice(0, dims).map(formatValue).join(', ');
          } else {
            body = (p.name ? escapeHtml(p.name) + ': ' : '') + formatValue(v);
          }
          var name = seriesHeader(s, p);
          var head = name ? (p.marker || '') + name + '<br/>' : (p.marker || '');
          return head + body;
        }).join('<br/>');
      };
    });
    return option;
  };

  global.custom_scatter_size = function (option) {
    asList(option.series).forEach(function (s) {
      if (!s || s.type !== 'scatter') return;
      var n = asList(s.data).length;
      if (s.symbolSize == null) s.symbolSize = n <= 100 ? 10 : n <= 1000 ? 6 : n <= 10000 ? 4 : 2;
      if (s.large == null && n > 5000) s.large = true;
    });
    return option;
  };

  global.show_scatter_label = function (option) {
    asList(option.series).forEach(function (s) {
      if (!s || s.type !== 'scatter' || !s.label || !s.label.show || s.label.formatter != null) return;
      s.label.formatter = function (p) {
        if (p.data && typeof p.data === 'object' && !Array.isArray(p.data) && p.data.name != null) return String(p.data.name);
        return p.name != null ? String(p.name) : '';
      };
    });
    return option;
  };

  global.hide_min_max_axis_label = function (option) {
    ['xAxis3D', 'yAxis3D', 'zAxis3D'].forEach(function (key) {
      asList(option[key]).forEach(function (axis) {
        if (!axis) return;
        if (axis.nameGap === 'auto') axis.nameGap = 25;
        axis.axisLabel = axis.axisLabel || {};
        if (axis.axisLabel.formatter != null) return;
        var lo = axis.min, hi = axis.max, out = axis.axisLabel.lorimet_leave_out;
        axis.axisLabel.formatter = function (v) {
          if ((isNum(lo) && v === lo) || (isNum(hi) && v === hi)) return '';
          if (out != null && String(v) === String(out)) return '';   // a label the fitting found covered
          return formatNumber(v);
        };
      });
    });
    return option;
  };

  // Keeps titles and 3-D scenes inside the canvas: a title whose vertical alignment is "auto" is
  // drawn from its baseline, above the top edge; the default 3-D camera is too close for a box
  // that fills the grid.
  global.lorimet_fit_canvas = function (option) {
    markLinked(option);
    asList(option.title).forEach(function (t) {
      if (!t) return;
      var atBottom = t.bottom != null && t.bottom !== 'auto';
      if (!atBottom && (t.top == null || t.top === 'auto')) t.top = 8;
      if (t.textVerticalAlign == null || t.textVerticalAlign === 'auto') t.textVerticalAlign = atBottom ? 'bottom' : 'top';
    });
    // A colour scale placed by default sits flush against the left edge; its handles would be cut.
    // Left free at the top, it starts below a title standing there.
    var below = 8;
    asList(option.title).forEach(function (t) {
      if (!t || t.show === false || t.text == null || t.text === '' || !isNum(t.top)) return;
      var size = (t.textStyle && isNum(t.textStyle.fontSize)) ? t.textStyle.fontSize : 18;
      var lines = String(t.text).split('\n').length;
      var sub = t.subtext ? ((t.subtextStyle && isNum(t.subtextStyle.fontSize)) ? t.subtextStyle.fontSize : 12) * 1.4 + 10 : 0;
      below = Math.max(below, Math.ceil(t.top + size * 1.4 * lines + sub + 8));
    });
    asList(option.visualMap).forEach(function (v) {
      if (!v) return;
      var free = function (k) { return v[k] == null || v[k] === 'auto'; };
      if (free('left') && free('right')) v.left = 8;
      if (free('top') && free('bottom')) v.top = below;
    });
    var size = option.canvas_size || {};
    var W = isNum(size.width) ? size.width : null, H = isNum(size.height) ? size.height : null;
    asList(option.grid3D).forEach(function (g) {
      if (!g) return;
      // The chart library gives a 3-D grid the canvas's whole width and height unless told otherwise:
      // placed by two opposite edges, it would be shifted by one and run over the other, off the canvas.
      var set = function (k) { return g[k] != null && g[k] !== 'auto'; };
      if (set('top') && set('bottom') && g.height == null) g.height = 'auto';
      if (set('left') && set('right') && g.width == null) g.width = 'auto';
      g.viewControl = g.viewControl || {};
      if (g.viewControl.distance == null) {
        var box = Math.max(g.boxWidth || 100, g.boxHeight || 100, g.boxDepth || 100);
        g.viewControl.distance = Math.round(2.6 * box);
        // A short canvas moves the camera back until the box and the labels and names around it fit.
        var vpH = H ? H - (pxOf(g.top, H) || 0) - (pxOf(g.bottom, H) || 0) : null;
        var vpW = W ? W - (pxOf(g.left, W) || 0) - (pxOf(g.right, W) || 0) : null;
        if (vpH > 0) {
          var fit = (vpH - 2 * (THREE_D_LABEL_PX + THREE_D_NAME_PX)) / (BOX_HEIGHTS * box);
          if (vpW > 0) fit = Math.min(fit, (vpW - 2 * sideRoom3D(option)) / (BOX_WIDTHS * box));
          if (fit > 0) g.viewControl.distance = Math.max(g.viewControl.distance, Math.round(vpH / (VIEW_HEIGHT * fit)));
          else g.viewControl.distance = Math.round(4 * box);
        }
      }
      // Seen from above, the near corners of the box reach further down than the far ones reach up: the
      // camera looks a little below the box's centre, so that the box stands in the middle.
      if (g.viewControl.center == null) g.viewControl.center = [0, -Math.round(0.25 * (g.boxHeight || 100)), 0];
      texts_whole_3d(option);
      if (H) names_clear_of_labels(option, g, W, H);
      if (H) corner_labels_apart(option, g, W, H);
    });
    legends_clear_of_grid(option, W, H);
    if (H) subplots_keep_readable_height(option, H);
    if (H) category_rows_fit(option, H);
    if (H) short_axes_fewer_ticks(option, W, H);
    if (W) numbers_fit_x_axes(option, W);
    return option;
  };

  // ---- layout helpers of lorimet_fit_canvas ------------------------------------------------------

  // A position as pixels of a length: a number, "N", "Npx" or "N%"; null for anything else.
  function pxOf(v, length) {
    if (isNum(v)) return v;
    if (typeof v !== 'string') return null;
    var m = /^\s*(-?\d+(?:\.\d+)?)\s*(%|px)?\s*$/.exec(v);
    if (!m) return null;
    return m[2] === '%' ? (isNum(length) ? length * parseFloat(m[1]) / 100 : null) : parseFloat(m[1]);
  }

  // The width of a text; an estimate where the page cannot measure.
  function widthOf(text, fontSize) {
    try {
      if (typeof document !== 'undefined') return textWidth(text, fontSize);
    } catch (e) { /* estimated below */ }
    return String(text).length * (fontSize || 12) * 0.62;
  }

  // The 3-D camera: the vertical field of view is 50 degrees, so at distance d the view shows
  // 2 d tan(25 deg) world units over the viewport's height; seen from the default angles, the box
  // takes about 1.75 times its size in height and 1.9 times in width.
  var VIEW_HEIGHT = 2 * Math.tan(25 * Math.PI / 180);
  var BOX_HEIGHTS = 1.75, BOX_WIDTHS = 1.9;
  var THREE_D_LABEL_PX = 14, THREE_D_NAME_PX = 20, THREE_D_LABEL_MARGIN = 8;

  // The widest tick label an axis of a 3-D chart shows: its categories, or its numbers as the page
  // writes them (the ends and a middle value).
  function widestLabel3D(axis) {
    var font = (axis.axisLabel && isNum(axis.axisLabel.fontSize)) ? axis.axisLabel.fontSize : 12;
    var texts = [];
    if (axis.type === 'category') {
      asList(axis.data).forEach(function (d) { texts.push(d && typeof d === 'object' ? d.value : d); });
    } else if (isNum(axis.min) && isNum(axis.max)) {
      var mid = +((axis.min + axis.max) / 2).toPrecision(2);
      texts = [formatNumber(axis.min), formatNumber(axis.max), formatNumber(mid)];
    } else {
      texts = ['00000'];
    }
    var widest = 0;
    texts.forEach(function (t) { widest = Math.max(widest, widthOf(t == null ? '' : t, font)); });
    return Math.min(widest, 160);
  }

  // Pixels beside the box on either side: the widest tick label and axis name, one beside the other.
  function sideRoom3D(option) {
    var room = 0;
    ['xAxis3D', 'yAxis3D', 'zAxis3D'].forEach(function (key) {
      asList(option[key]).forEach(function (axis) {
        if (!axis || axis.show === false) return;
        var font = (axis.nameTextStyle && isNum(axis.nameTextStyle.fontSize)) ? axis.nameTextStyle.fontSize : 16;
        room = Math.max(room, widestLabel3D(axis) + 50 + widthOf(axis.name == null ? '' : axis.name, font));
      });
    });
    return Math.min(room, 220);
  }

  // Seen from the default angles (alpha 20, beta 40 degrees), the page direction (x right, y down) of a
  // world unit along each axis of the box, and along the one its tick labels and name stand out to.
  var ALPHA_3D = 20 * Math.PI / 180, BETA_3D = 40 * Math.PI / 180;
  var ALONG_X = [Math.cos(BETA_3D), Math.sin(ALPHA_3D) * Math.sin(BETA_3D)];
  var ALONG_UP = [0, -Math.cos(ALPHA_3D)];
  var ALONG_NEAR = [-Math.sin(BETA_3D), Math.sin(ALPHA_3D) * Math.cos(BETA_3D)];
  var AXES_3D = { xAxis3D: { along: ALONG_X, out: ALONG_NEAR }, yAxis3D: { along: ALONG_NEAR, out: ALONG_X },
                  zAxis3D: { along: ALONG_UP, out: ALONG_NEAR } };

  // A text's box around its anchor as the chart library sets it, on the side the texts stand out to:
  // centred below or above where the axis runs flat in the viewport (slope under 0.5 in the viewport's
  // own units), else level with the anchor and beside it.
  function box3D(dir, aspect, w, h) {
    if (Math.abs(dir.along[1] / dir.along[0]) * aspect < 0.5)
      return dir.out[1] > 0 ? [[-w / 2, 0], [w / 2, h]] : [[-w / 2, -h], [w / 2, 0]];
    return dir.out[0] > 0 ? [[0, -h / 2], [w, h / 2]] : [[-w, -h / 2], [0, h / 2]];
  }

  // World units beyond its labels' anchors at which a name's box meets no label's box: across the axis
  // on the page, the name's box starts where the boxes of the labels end.
  function nameBeyondLabels(key, axis, aspect, perUnit) {
    var dir = AXES_3D[key];
    var len = Math.sqrt(dir.along[0] * dir.along[0] + dir.along[1] * dir.along[1]);
    var n = [-dir.along[1] / len, dir.along[0] / len];
    if (n[0] * dir.out[0] + n[1] * dir.out[1] < 0) n = [-n[0], -n[1]];
    var across = (n[0] * dir.out[0] + n[1] * dir.out[1]) * perUnit;
    var reach = function (b, pick) {
      var ends = [b[0][0] * n[0] + b[0][1] * n[1], b[1][0] * n[0] + b[0][1] * n[1],
                  b[0][0] * n[0] + b[1][1] * n[1], b[1][0] * n[0] + b[1][1] * n[1]];
      return pick.apply(null, ends);
    };
    var label = axis.axisLabel, nameStyle = axis.nameTextStyle;
    var nameFont = isNum(nameStyle.fontSize) ? nameStyle.fontSize : 16;
    var labels = box3D(dir, aspect, widestLabel3D(axis), isNum(label.lineHeight) ? label.lineHeight : 15);
    var name = box3D(dir, aspect, widthOf(axis.name, nameFont), isNum(nameStyle.lineHeight) ? nameStyle.lineHeight : 20);
    return (reach(labels, Math.max) - reach(name, Math.min) + 4) / across;
  }

  // The name of a 3-D axis stands in the middle of the axis, as far out as its gap (in world units):
  // beyond the tick labels, which start at the label margin.
  function names_clear_of_labels(option, g, W, H) {
    var top = pxOf(g.top, H) || 0, bottom = pxOf(g.bottom, H) || 0;
    var vpH = H - top - bottom;
    if (!(vpH > 0)) return;
    var vpW = W ? W - (pxOf(g.left, W) || 0) - (pxOf(g.right, W) || 0) : null;
    var aspect = vpW > 0 ? vpW / vpH : 1;
    var perUnit = vpH / (VIEW_HEIGHT * g.viewControl.distance);
    ['xAxis3D', 'yAxis3D', 'zAxis3D'].forEach(function (key) {
      asList(option[key]).forEach(function (axis) {
        if (!axis || axis.show === false || axis.name == null || axis.name === '') return;
        var margin = isNum(axis.axisLabel.margin) ? axis.axisLabel.margin : THREE_D_LABEL_MARGIN;
        // The offset runs partly towards the viewer, where it grows faster than the box: kept within 60.
        var need = Math.min(60, Math.ceil(margin + nameBeyondLabels(key, axis, aspect, perUnit)));
        if (!isNum(axis.nameGap) || axis.nameGap < need) axis.nameGap = need;
        // A short axis shows fewer numbers, so that its labels do not run into each other: from one to the
        // next, the page moves a label sideways by its width or upwards by its height.
        if (axis.type !== 'category' && axis.splitNumber == null && isNum(axis.min) && isNum(axis.max) && axis.max > axis.min) {
          var along = AXES_3D[key].along, w = widestLabel3D(axis) + 4, h = axis.axisLabel.lineHeight + 2;
          var apart = Math.min(along[0] ? w / Math.abs(along[0] * perUnit) : Infinity, h / Math.abs(along[1] * perUnit));
          var length = (key === 'xAxis3D' ? g.boxWidth : key === 'yAxis3D' ? g.boxDepth : g.boxHeight) || 100;
          var span = axis.max - axis.min, split = 5;
          while (split > 2 && niceStep(span / split) / span * length < apart) split -= 1;
          axis.splitNumber = split;
        }
      });
    });
  }

  // The step between the numbers of a value axis, as the chart library rounds span / splitNumber: to 1, 2,
  // 3, 5 or 10 times a power of ten.
  function niceStep(v) {
    var e = Math.floor(Math.log(v) / Math.LN10), p = Math.pow(10, e), f = v / p;
    var n = f < 1.5 ? 1 : f < 2.5 ? 2 : f < 4 ? 3 : f < 7 ? 5 : 10;
    return +(n * p).toFixed(e < 0 ? Math.min(-e, 20) : 0);
  }

  // The first label an axis of a 3-D chart shows and where it stands, as a share of the axis from its
  // start: the middle of the first category, or the first round number past the minimum (the page leaves
  // out a label at the minimum itself); null where that cannot be known here.
  function firstLabel3D(axis) {
    if (axis.type === 'category') {
      var data = asList(axis.data);
      if (!data.length) return null;
      return { value: data[0] && typeof data[0] === 'object' ? data[0].value : data[0], at: 0.5 / data.length };
    }
    var lo = axis.min, hi = axis.max;
    if (!isNum(lo) || !isNum(hi) || !(hi > lo)) return null;
    var step = niceStep((hi - lo) / (isNum(axis.splitNumber) ? axis.splitNumber : 5));
    var first = +(Math.ceil(lo / step) * step).toPrecision(12);
    if (first === lo) first = +(first + step).toPrecision(12);
    return first < hi ? { value: first, at: (first - lo) / (hi - lo) } : null;
  }

  // The x axis's first label and the z axis's lowest one stand out from the same corner of the box: where
  // their boxes would meet, the z axis leaves out that label (hide_min_max_axis_label's formatter does).
  function corner_labels_apart(option, g, W, H) {
    var x = asList(option.xAxis3D)[0], z = asList(option.zAxis3D)[0];
    if (!x || !z || x.show === false || z.show === false) return;
    var fx = firstLabel3D(x), fz = firstLabel3D(z);
    if (!fx || !fz) return;
    var vpH = H - (pxOf(g.top, H) || 0) - (pxOf(g.bottom, H) || 0);
    var vpW = W ? W - (pxOf(g.left, W) || 0) - (pxOf(g.right, W) || 0) : null;
    var aspect = vpW > 0 ? vpW / vpH : 1, perUnit = vpH / (VIEW_HEIGHT * g.viewControl.distance);
    var text = function (v) { return isNum(v) ? formatNumber(v) : String(v); };
    var bx = box3D(AXES_3D.xAxis3D, aspect, widthOf(text(fx.value), 12), x.axisLabel.lineHeight);
    var bz = box3D(AXES_3D.zAxis3D, aspect, widthOf(text(fz.value), 12), z.axisLabel.lineHeight);
    // Both stand out from the corner the same way: only where along its axis each stands sets them apart.
    var dx = (fx.at * (g.boxWidth || 100) * ALONG_X[0] - fz.at * (g.boxHeight || 100) * ALONG_UP[0]) * perUnit;
    var dy = (fx.at * (g.boxWidth || 100) * ALONG_X[1] - fz.at * (g.boxHeight || 100) * ALONG_UP[1]) * perUnit;
    var apart = bx[1][0] + dx + 2 <= bz[0][0] || bz[1][0] + 2 <= bx[0][0] + dx ||
                bx[1][1] + dy + 2 <= bz[0][1] || bz[1][1] + 2 <= bx[0][1] + dy;
    if (!apart) z.axisLabel.lorimet_leave_out = fz.value;
  }

  // A 3-D chart draws its axis texts into a texture, each in its text box: without a line height the
  // box starts below the tops of the letters, which are cut off.
  function texts_whole_3d(option) {
    ['xAxis3D', 'yAxis3D', 'zAxis3D'].forEach(function (key) {
      asList(option[key]).forEach(function (axis) {
        if (!axis) return;
        axis.axisPointer = axis.axisPointer || {};
        [[axis, 'axisLabel', 12], [axis, 'nameTextStyle', 16], [axis.axisPointer, 'label', 12]].forEach(function (t) {
          var style = t[0][t[1]] = t[0][t[1]] || {};
          if (style.lineHeight == null) style.lineHeight = Math.ceil(1.2 * (isNum(style.fontSize) ? style.fontSize : t[2]));
        });
      });
    });
  }

  // A short value x axis shows no more numbers than fit it ("0.60.650.7"): each needs its width and a gap
  // on the grid's width less the y labels in it. Fixed ends get the smallest round minInterval with that room
  // and a number between the ends (ticks stay at its multiples); others a smaller count.
  function numbers_fit_x_axes(option, W) {
    var grids = asList(option.grid);
    asList(option.xAxis).forEach(function (axis) {
      // A log axis counts in powers; an interval set is the caller's.
      if (!axis || axis.show === false || !isValueAxis(axis) || axis.type === 'log' || axis.interval != null) return;
      var i = axis.gridIndex || 0, g = grids[i] || {}, lb = axis.axisLabel || {}, lo = axis.min, hi = axis.max;
      var len = pxOf(g.width, W) || W - pxOf(g.left == null ? '10%' : g.left, W) - pxOf(g.right == null ? '10%' : g.right, W);
      if (g.containLabel) asList(option.yAxis).forEach(function (a) { if (a && a.show !== false && (a.gridIndex || 0) === i) len -= labelRoom(a); });
      var fixed = isNum(lo) && isNum(hi) && hi > lo, asked = isNum(axis.splitNumber) ? axis.splitNumber : 5;
      var need = 12 + Math.max.apply(null, (fixed ? [lo, hi] : [0.001]).map(function (v) { return widthOf(formatNumber(v), lb.fontSize); }));
      if (!(len > 0)) return;
      if (fixed) {
        // The library's interval: span / splitNumber rounded to 1, 2, 3, 5 or 10 times a power of ten.
        var span = hi - lo, least = span * need / len, e = Math.floor(Math.log10(span / asked)), f = span / asked / Math.pow(10, e);
        if (Math.max((f < 1.5 ? 1 : f < 2.5 ? 2 : f < 4 ? 3 : f < 7 ? 5 : 10) * Math.pow(10, e), axis.minInterval || 0) >= least) return;
        var steps = [], k0 = Math.floor(Math.log10(least));
        for (var k = k0 - 3; k <= k0 + 2; k++) {
          [1, 2, 2.5, 4, 5].forEach(function (m) {
            var st = +(m * Math.pow(10, k)).toPrecision(12);
            var n = Math.floor(hi / st - 1e-9) - Math.ceil(lo / st + 1e-9) + 1;
            if (n > 0 || lb.showMinLabel !== false || lb.showMaxLabel !== false) steps.push(st);
          });
        }
        // Ends close together, far from a round number: the largest interval that shows one.
        axis.minInterval = steps.filter(function (st) { return st >= least * (1 - 1e-9); })[0] || steps.filter(function (st) { return st < least; }).pop();
      } else {
        if (Math.max(2, Math.floor(len / need)) >= asked) return;
        axis.splitNumber = Math.max(2, Math.floor(len / need));
      }
      axis.axisLabel = lb;
      if (lb.hideOverlap == null) lb.hideOverlap = true;
    });
  }

  // The width the labels of a y axis take beside the grid: its widest category, or its numbers' ends.
  function labelRoom(axis) {
    var lb = axis.axisLabel || {}, widest = 0;
    (isValueAxis(axis) ? [axis.min, axis.max].filter(isNum).map(formatNumber)
                       : asList(axis.data).map(function (d) { return d != null && typeof d === 'object' ? d.value : d; }))
      .forEach(function (t) { widest = Math.max(widest, widthOf(t == null ? '' : t, lb.fontSize)); });
    return Math.min(widest, isNum(lb.width) ? lb.width : 160) + (isNum(lb.margin) ? lb.margin : 8);
  }

  // A legend above the plotting area keeps clear of it: the top tick label of the y axis stands half
  // above the grid's top edge, and a y-axis name at the end of the axis above it. The grid's top moves
  // down below the legend box when the two would touch.
  function legends_clear_of_grid(option, W, H) {
    if (!H || Array.isArray(option.grid) || !option.grid || typeof option.grid !== 'object') return;
    var g = option.grid;
    var gridTop = pxOf(g.top == null ? '60' : g.top, H);
    if (gridTop == null) return;
    var seriesNames = [];
    asList(option.series).forEach(function (s) {
      if (s && s.name != null && seriesNames.indexOf(String(s.name)) < 0) seriesNames.push(String(s.name));
    });
    var aboveGrid = 8;  // half of a tick label's line
    asList(option.yAxis).forEach(function (a) {
      if (!a || a.show === false || a.name == null || a.name === '' || a.nameLocation !== 'end') return;
      var font = (a.nameTextStyle && isNum(a.nameTextStyle.fontSize)) ? a.nameTextStyle.fontSize : 12;
      aboveGrid = Math.max(aboveGrid, (isNum(a.nameGap) ? a.nameGap : 15) + font * 1.2);
    });
    asList(option.legend).forEach(function (lg) {
      if (!lg || lg.show === false || lg.orient === 'vertical') return;
      if (lg.bottom != null && lg.bottom !== 'auto') return;
      var top = pxOf(lg.top, H);
      if (top == null || top >= gridTop) return;
      var font = (lg.textStyle && isNum(lg.textStyle.fontSize)) ? lg.textStyle.fontSize : 12;
      var pad = isNum(lg.padding) ? lg.padding : 5, gap = isNum(lg.itemGap) ? lg.itemGap : 10;
      var itemW = isNum(lg.itemWidth) ? lg.itemWidth : 25, itemH = isNum(lg.itemHeight) ? lg.itemHeight : 14;
      var textW = lg.textStyle && isNum(lg.textStyle.width) ? lg.textStyle.width : null;
      var entries = lg.data ? asList(lg.data).map(function (d) { return d && typeof d === 'object' ? d.name : d; }) : seriesNames;
      // Entries wrap onto new lines where the canvas ends.
      var room = (W || 600) - (pxOf(lg.left, W) || 0) - (pxOf(lg.right, W) || 0) - 2 * pad;
      var lines = 1, used = 0;
      entries.forEach(function (e) {
        var w = itemW + 5 + (textW ? Math.min(textW, widthOf(e, font)) : widthOf(e, font));
        if (used > 0 && used + gap + w > room) { lines += 1; used = w; } else { used += (used > 0 ? gap : 0) + w; }
      });
      var line = Math.max(itemH, font * 1.2);
      var border = isNum(lg.borderWidth) ? lg.borderWidth : 0;
      var need = Math.ceil(top + lines * line + (lines - 1) * gap + 2 * pad + 2 * border + aboveGrid + 2);
      if (gridTop < need) { gridTop = need; g.top = need; }
    });
  }

  // ---- sub-plots on a short canvas ---------------------------------------------------------------

  // The grids of a 2-D chart as a list (one grid alone is a list of one); an axis belongs to grid gridIndex.
  function gridsOf(option) { return asList(option.grid).filter(function (g) { return g && typeof g === 'object'; }); }
  function axesOfGrid(option, key, i) {
    return asList(option[key]).filter(function (a) { return a && (isNum(a.gridIndex) ? a.gridIndex : 0) === i; });
  }

  // The texts an axis shows as labels: its categories, or its numbers as the page writes them.
  function labelTexts(axis) {
    if (!isValueAxis(axis)) return asList(axis.data).map(function (d) { return String(d != null && typeof d === 'object' ? d.value : d); });
    var texts = [axis.min, axis.max].filter(isNum).map(formatNumber).map(String);
    return texts.length ? texts : ['0.000'];
  }

  // Pixels the labels of a shown x axis take below a grid that holds its labels, turned as the page turns them.
  function xLabelRoom(axis) {
    if (!axis || axis.show === false || (axis.axisLabel && axis.axisLabel.show === false)) return 0;
    var lab = axis.axisLabel || {};
    var font = isNum(lab.fontSize) ? lab.fontSize : 12, margin = isNum(lab.margin) ? lab.margin : 8;
    var texts = labelTexts(axis);
    var longest = texts.reduce(function (m, t) { return Math.max(m, t.length); }, 0);
    var rotate = isNum(lab.rotate) ? lab.rotate : (!isValueAxis(axis) && texts.length > 6 && longest > 6 ? 30 : 0);
    var widest = 0;
    texts.forEach(function (t) { widest = Math.max(widest, widthOf(t, font)); });
    if (isNum(lab.width)) widest = Math.min(widest, lab.width);
    var turn = Math.abs(rotate) * Math.PI / 180;
    return Math.ceil(widest * Math.sin(turn) + font * 1.2 * Math.cos(turn) + margin);
  }

  var PLOT_MIN_PX = 30;
  // Category labels down a y axis: one line each, drawn no smaller than MIN_LABEL_FONT.
  var MIN_LABEL_FONT = 9, ROW_LINE = 1.15;

  // The number of labels a shown category y axis has to fit, 0 for any other axis.
  function categoryRows(axis) {
    if (!axis || axis.show === false || isValueAxis(axis) || (axis.axisLabel && axis.axisLabel.show === false)) return 0;
    return asList(axis.data).length;
  }

  // Pixels below a grid that a centred x-axis name takes, beyond the labels the grid holds.
  function xNameRoom(axis) {
    if (!axis || axis.show === false || axis.name == null || axis.name === '') return 0;
    if (axis.nameLocation !== 'center' && axis.nameLocation !== 'middle') return 0;
    var font = (axis.nameTextStyle && isNum(axis.nameTextStyle.fontSize)) ? axis.nameTextStyle.fontSize : 12;
    return Math.ceil(12 + font * 1.2);
  }

  // Sub-plots share a canvas by fixed shares of its height; on a short canvas a small share leaves a plot a
  // few pixels tall under its own labels (a strip of counts below a chart of scores). A plot that cannot hold
  // its x-axis labels and PLOT_MIN_PX to draw in grows, into the room below the lowest plot that its axis
  // name leaves free and into the plots stacked with it, each of which keeps its own needs and at least 60%
  // of its height; grids whose edges met before still meet, so plots side by side stay aligned.
  function subplots_keep_readable_height(option, H) {
    var grids = gridsOf(option);
    if (!Array.isArray(option.grid) || grids.length < 2) return;
    var boxes = [];
    for (var i = 0; i < grids.length; i++) {
      var g = grids[i], top = pxOf(g.top, H), bottom = pxOf(g.bottom, H);
      if (top == null || bottom == null || H - bottom <= top) return;
      var xs = axesOfGrid(option, 'xAxis', i);
      var room = g.containLabel ? Math.max.apply(null, [0].concat(xs.map(xLabelRoom))) : 0;
      var rows = Math.max.apply(null, [0].concat(axesOfGrid(option, 'yAxis', i).map(categoryRows))) * MIN_LABEL_FONT * ROW_LINE;
      boxes.push({ g: g, t: top, e: H - bottom, need: Math.max(PLOT_MIN_PX, rows) + room,
                   below: 4 + Math.max.apply(null, [0].concat(xs.map(xNameRoom))) });
    }
    var edges = [];
    boxes.forEach(function (b) { [b.t, b.e].forEach(function (v) { if (edges.indexOf(v) < 0) edges.push(v); }); });
    edges.sort(function (a, b) { return a - b; });
    var last = edges[edges.length - 1];
    var gain = H - last - Math.max.apply(null, boxes.filter(function (b) { return b.e === last; }).map(function (b) { return b.below; }));
    // The stretches between neighbouring edges; each is drawn over by the grids that cover it.
    var parts = [];
    for (var k = 0; k + 1 < edges.length; k++) {
      var covering = boxes.filter(function (b) { return b.t <= edges[k] && b.e >= edges[k + 1]; });
      var grow = covering.reduce(function (m, b) { return Math.max(m, b.need / (b.e - b.t)); }, 0);
      parts.push({ len: edges[k + 1] - edges[k], covered: covering.length > 0, grow: grow });
    }
    var extra = 0, spare = 0, keep = 0;
    parts.forEach(function (p) {
      if (p.grow > 1) extra += p.len * (p.grow - 1);
      else if (p.covered) spare += p.len;
    });
    boxes.forEach(function (b) { if (b.need < b.e - b.t) keep = Math.max(keep, 0.6, b.need / (b.e - b.t)); });
    var fromBelow = Math.max(0, Math.min(gain, extra)), fromSpare = Math.min(extra - fromBelow, spare * (1 - keep));
    if (!(extra > 0) || !(fromBelow + fromSpare > 0)) return;
    var share = (fromBelow + fromSpare) / extra, shrink = spare > 0 ? 1 - fromSpare / spare : 1;
    var at = [edges[0]];
    parts.forEach(function (p) {
      var len = p.grow > 1 ? p.len * (1 + (p.grow - 1) * share) : (p.covered ? p.len * shrink : p.len);
      at.push(at[at.length - 1] + len);
    });
    var moved = function (v) { return Math.round(at[edges.indexOf(v)]); };
    boxes.forEach(function (b) { b.g.top = moved(b.t); b.g.bottom = H - moved(b.e); });
  }

  // ---- category labels that fit their axis ----------------------------------------------------------

  // Names down a category y axis (the rows of a heat map, the bars of a horizontal chart) need a line each;
  // where the plot is too short for them the chart library draws them over each other, or leaves some out.
  // A single plot first takes back a bottom margin nothing stands in (no x-axis name, legend, slider or scale
  // there), then the labels get a font that fits, down to MIN_LABEL_FONT; below that the chart library's
  // own choice of labels stands. An axis with a zoom window is the window's to fit.
  function nothingBelow(option) {
    if (asList(option.xAxis).some(function (a) { return a && a.show !== false && a.name != null && a.name !== ''; })) return false;
    var atBottom = function (c) { return c && c.show !== false && c.bottom != null && c.bottom !== 'auto'; };
    if (asList(option.legend).some(atBottom) || asList(option.visualMap).some(atBottom)) return false;
    return !asList(option.dataZoom).some(function (z) { return z && z.type === 'slider' && z.orient !== 'vertical'; });
  }

  // The y axes a zoom window moves through: the window, not the axis, holds the rows shown.
  function zoomedYAxes(option) {
    var zoomed = [];
    asList(option.dataZoom).forEach(function (z) {
      if (z) asList(z.yAxisIndex).forEach(function (k) { zoomed.push(asList(option.yAxis)[k]); });
    });
    return zoomed;
  }

  function category_rows_fit(option, H) {
    var grids = gridsOf(option), zoomed = zoomedYAxes(option);
    grids.forEach(function (g, i) {
      var ys = axesOfGrid(option, 'yAxis', i).filter(function (a) { return categoryRows(a) > 0 && zoomed.indexOf(a) < 0; });
      if (!ys.length) return;
      var top = pxOf(g.top, H), bottom = pxOf(g.bottom, H);
      if (top == null || bottom == null) return;
      var room = g.containLabel ? Math.max.apply(null, [0].concat(axesOfGrid(option, 'xAxis', i).map(xLabelRoom))) : 0;
      ys.forEach(function (axis) {
        var n = categoryRows(axis), lab = axis.axisLabel = axis.axisLabel || {};
        var font = isNum(lab.fontSize) ? lab.fontSize : 12;
        if (n * font * ROW_LINE <= H - top - bottom - room) return;
        if (grids.length === 1 && !Array.isArray(option.grid) && bottom > 8 && nothingBelow(option)) { bottom = 8; g.bottom = 8; }
        var fit = Math.floor((H - top - bottom - room) / (n * ROW_LINE));
        if (fit >= font) return;
        lab.fontSize = Math.max(MIN_LABEL_FONT, fit);
        if (fit >= MIN_LABEL_FONT && lab.interval == null) lab.interval = 0;
      });
    });
  }

  // ---- fewer ticks on short axes ------------------------------------------------------------------

  // The chart library puts about five intervals on a value axis whatever its length: on a short plot their
  // labels run into each other ("500/600/800"). A value axis keeps a label every 24 px up its height and
  // every 70 px across its width (numbers are wider than tall), an interval it was given only when that fits.
  var TICK_PX_Y = 24, TICK_PX_X = 70;

  function short_axes_fewer_ticks(option, W, H) {
    gridsOf(option).forEach(function (g, i) {
      var top = pxOf(g.top, H), bottom = pxOf(g.bottom, H);
      if (top == null || bottom == null) return;
      var xs = axesOfGrid(option, 'xAxis', i), ys = axesOfGrid(option, 'yAxis', i);
      var tall = H - top - bottom - (g.containLabel ? Math.max.apply(null, [0].concat(xs.map(xLabelRoom))) : 0);
      var left = W ? pxOf(g.left, W) : null, right = W ? pxOf(g.right, W) : null;
      var wide = left != null && right != null ? W - left - right : null;
      var fewer = function (axis, length, step) {
        if (!axis || axis.type !== 'value' || axis.show === false || isNum(axis.interval) || !isNum(length)) return;
        var fit = Math.max(1, Math.min(5, Math.floor(length / step)));
        if (isNum(axis.splitNumber) ? fit < axis.splitNumber : fit < 5) axis.splitNumber = fit;
      };
      ys.forEach(function (a) { fewer(a, tall, TICK_PX_Y); });
      xs.forEach(function (a) { fewer(a, wide, TICK_PX_X); });
    });
  }

  global.getScreenSize = function (option) {
    global.lorimet_screen_size = { width: global.innerWidth, height: global.innerHeight };
  };

  // ---- calls back into the host through the local server ---------------------------------------

  function post(port, token, path, body) {
    return fetch('http://127.0.0.1:' + port + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Lorimet-Token': token || '' },
      body: JSON.stringify(body)
    }).then(function (r) {
      if (!r.ok) throw new Error('chart server answered ' + r.status);
      return r.json();
    });
  }

  // ---- linked charts ---------------------------------------------------------------------------
  // A chart drawn with a chart id, or with a "link_id" naming the link it is the target of, is where
  // a click on the linked chart draws its answer. A chart of that id without series is a placeholder:
  // it gives way (hidden) to the first chart of its id that has series.

  function linkIdsOf(option) {
    var ids = [];
    if (option && option.chart_id != null) ids.push(String(option.chart_id));
    if (option && option.link_id != null && String(option.link_id) !== ids[0]) ids.push(String(option.link_id));
    return ids;
  }

  function linkedOf(id) {
    return Array.prototype.filter.call(document.querySelectorAll('[data-lorimet-link]'), function (el) {
      return el.getAttribute('data-lorimet-link').split(' ').indexOf(id) >= 0;
    });
  }

  function markLinked(option) {
    var chart = global.myChart;
    var ids = linkIdsOf(option).filter(function (i) { return i.indexOf(' ') < 0; });
    if (!chart || typeof chart.getDom !== 'function' || !ids.length) return;
    var dom = chart.getDom();
    dom.setAttribute('data-lorimet-link', ids.join(' '));
    var series = option.series;
    if (!series || (Array.isArray(series) && series.length === 0)) { dom.setAttribute('data-lorimet-placeholder', ''); return; }
    ids.forEach(function (id) {
      linkedOf(id).forEach(function (el) { if (el !== dom && el.hasAttribute('data-lorimet-placeholder')) el.style.display = 'none'; });
    });
  }

  // Where the answer for link `id` goes: the last chart drawn for it (a placeholder when there is no
  // other), inside a holder that later answers replace whole, its charts disposed first.
  function linkedTarget(id) {
    var all = linkedOf(id);
    var drawn = all.filter(function (el) { return !el.hasAttribute('data-lorimet-placeholder'); });
    var el = (drawn.length ? drawn : all).pop();
    if (!el) return null;
    var holder = el.closest('[data-lorimet-holder]');
    if (holder && linkedOf(id).indexOf(holder) >= 0) el = holder;
    var charts = [el].concat(Array.prototype.slice.call(el.querySelectorAll('[_echarts_instance_]')));
    charts.forEach(function (c) {
      var inst = global.echarts && global.echarts.getInstanceByDom(c);
      if (inst) inst.dispose();
    });
    if (el.hasAttribute('data-lorimet-holder')) return el;
    var h = document.createElement('div');
    h.setAttribute('data-lorimet-holder', '');
    h.setAttribute('data-lorimet-link', id);
    h.style.display = el.style.display === 'none' ? '' : el.style.display;
    el.parentNode.replaceChild(h, el);
    return h;
  }

  // Puts a page made by the host into an element and runs its scripts in order.
  function showHtml(id, html) {
    var target = document.getElementById(id) || linkedTarget(String(id));
    if (!target) { console.warn('lorimet: no element with id', id); return; }
    target.innerHTML = html == null ? '' : String(html);
    Array.prototype.slice.call(target.querySelectorAll('script')).forEach(function (old) {
      var s = document.createElement('script');
      s.text = old.text;
      if (old.parentNode) old.parentNode.replaceChild(s, old); else document.head.appendChild(s);
    });
  }
  global.lorimet_show_html = showHtml;

  function eventSetup(option) {
    var ev = option.event || {};
    return {
      chart: global.myChart,
      port: option.port || '5001',
      token: global.lorimet_token,
      id: ev.event_id != null ? ev.event_id : option.chart_id
    };
  }

  global.support_click_event = function (option) {
    var e = eventSetup(option);
    if (!e.chart || e.id == null) return option;
    e.chart.on('click', function (p) {
      var input = { name: p.name, seriesName: p.seriesName, seriesIndex: p.seriesIndex, dataIndex: p.dataIndex,
                    value: p.value, componentType: p.componentType };
      post(e.port, e.token, '/function/js_call_python_function', { event_id: e.id, js_func_input: input })
        .then(function (answer) { if (answer && answer.link_id != null) showHtml(String(answer.link_id), answer.html); })
        .catch(function (err) { console.error('lorimet: linked chart not updated:', err); });
    });
    return option;
  };

  global.support_brush_event = function (option) {
    var e = eventSetup(option);
    if (!e.chart || e.id == null) return option;
    var timer = null;
    e.chart.on('brushselected', function (p) {
      var batch = (p.batch && p.batch[0] && p.batch[0].selected) || [];
      var selected = batch.map(function (s) { return { seriesIndex: s.seriesIndex, seriesName: s.seriesName, dataIndex: s.dataIndex }; });
      clearTimeout(timer);
      timer = setTimeout(function () {
        post(e.port, e.token, '/function/js_result_save', { event_id: e.id, js_func_input: selected })
          .catch(function (err) { console.error('lorimet: selection not saved:', err); });
      }, 250);
    });
    return option;
  };

  // ---- pop-up -----------------------------------------------------------------------------------

  var POPUP_ICON = 'M4,4H12V6H6V18H18V12H20V20H4Z M14,4H20V10H18V7.4L11.4,14L10,12.6L16.6,6H14Z';

  function openPopup(innerHtml, width, height) {
    var back = document.createElement('div');
    back.style.cssText = 'position:fixed;inset:0;background:rgba(0,0,0,0.35);z-index:100000;display:flex;' +
      'align-items:center;justify-content:center';
    var box = document.createElement('div');
    box.style.cssText = 'background:#fff;border-radius:6px;box-shadow:0 4px 24px rgba(0,0,0,0.3);display:flex;' +
      'flex-direction:column;width:90vw;height:90vh;min-width:' + width + ';min-height:' + height;
    var bar = document.createElement('div');
    bar.style.cssText = 'display:flex;align-items:center;gap:8px;padding:4px 8px;border-bottom:1px solid #ddd;font:13px sans-serif';
    // Drawn in the page: the chart server may have ended with its kernel.
    var icon = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    icon.setAttribute('viewBox', '0 0 24 24');
    icon.setAttribute('width', '16');
    icon.setAttribute('height', '16');
    var glyph = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    glyph.setAttribute('d', POPUP_ICON);
    glyph.setAttribute('fill', '#555');
    icon.appendChild(glyph);
    var title = document.createElement('span');
    title.textContent = 'Chart';
    title.style.flex = '1';
    var close = document.createElement('button');
    close.textContent = '\u00d7';
    close.title = 'Close';
    close.style.cssText = 'border:none;background:none;font-size:18px;cursor:pointer';
    var frame = document.createElement('iframe');
    frame.style.cssText = 'flex:1;border:none;width:100%';
    frame.srcdoc = innerHtml;
    bar.appendChild(icon); bar.appendChild(title); bar.appendChild(close);
    box.appendChild(bar); box.appendChild(frame); back.appendChild(box);
    function shut() { document.removeEventListener('keydown', onKey); if (back.parentNode) back.parentNode.removeChild(back); }
    function onKey(ev) { if (ev.key === 'Escape') shut(); }
    close.onclick = shut;
    back.onclick = function (ev) { if (ev.target === back) shut(); };
    document.addEventListener('keydown', onKey);
    document.body.appendChild(back);
  }

  global.support_popup = function (option, height, width, inner_html) {
    if (!option.toolbox) return option;
    option.toolbox.feature = option.toolbox.feature || {};
    option.toolbox.feature.myPopup = {
      show: true,
      title: 'Pop out',
      icon: 'path://' + POPUP_ICON,
      onclick: function () { openPopup(inner_html, width, height); }
    };
    return option;
  };

  // ---- after drawing ----------------------------------------------------------------------------

  global.auto_axis_namegap = function (echarts_instance, auto_axis_list, axis_type) {
    var chart = echarts_instance;
    if (!chart || !chart.getModel) return;
    var key = axis_type === '3d' ? 'yAxis3D' : 'yAxis';
    var model = chart.getModel();
    var update = [];
    asList(auto_axis_list).forEach(function (i) {
      var comp = model.getComponent(key, i);
      if (!comp) return;
      var gap = 30;
      if (axis_type !== '3d' && comp.axis && comp.axis.getViewLabels) {
        var font = (comp.get(['axisLabel', 'fontSize']) || 12);
        var margin = comp.get(['axisLabel', 'margin']);
        var widest = 0;
        comp.axis.getViewLabels().forEach(function (l) { widest = Math.max(widest, textWidth(l.formattedLabel, font)); });
        gap = Math.ceil(widest + (isNum(margin) ? margin : 8) + 10);
      }
      while (update.length < i) update.push({});
      update[i] = { nameGap: gap };
    });
    if (update.length) {
      var patch = {};
      patch[key] = update;
      chart.setOption(patch);
    }
  };
})(window);
