/* lorimet chart library loader.
 * A chart output carries the libraries it needs as deflated, base64-encoded text, so that a saved
 * notebook stays small and still draws offline. lorimet_library(file, size, data) inflates one library
 * synchronously (the chart script that follows the call needs it at once), runs it once per document
 * and keeps its text in window.__lorimetSrc, from which a chart's pop-out takes the libraries without
 * any server. A chart with a pop-out draws its option with lorimet_option, which keeps the option text
 * in window.__lorimetOptions for the pop-out, so the output carries that text once. */
(function (global) {
  'use strict';
  // An earlier output in the same document may have brought an older loader without lorimet_option.
  if (global.lorimet_library && global.lorimet_option) return;

  var LBASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
  var LEXT = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
  var DBASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
               6145, 8193, 12289, 16385, 24577];
  var DEXT = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
  var ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

  function fail() { throw new Error('lorimet: damaged chart library data'); }

  // Canonical Huffman code from code lengths: how many codes of each length, and the symbols in code order.
  function table(lengths) {
    var counts = new Uint16Array(16), offs = new Uint16Array(16), syms = new Uint16Array(lengths.length), i;
    for (i = 0; i < lengths.length; i++) counts[lengths[i]]++;
    counts[0] = 0;
    for (i = 1; i < 16; i++) offs[i] = offs[i - 1] + counts[i - 1];
    for (i = 0; i < lengths.length; i++) if (lengths[i]) syms[offs[lengths[i]]++] = i;
    return { counts: counts, syms: syms };
  }

  var FIXED_L, FIXED_D;
  (function () {
    var l = new Uint8Array(288), d = new Uint8Array(30), i;
    for (i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (i = 0; i < 30; i++) d[i] = 5;
    FIXED_L = table(l);
    FIXED_D = table(d);
  })();

  // Raw deflate (RFC 1951) into a buffer of the known inflated size.
  function inflate(src, size) {
    var out = new Uint8Array(size), n = 0, pos = 0, buf = 0, nbits = 0;

    function bits(k) {
      while (nbits < k) {
        if (pos >= src.length) fail();
        buf |= src[pos++] << nbits;
        nbits += 8;
      }
      var v = buf & ((1 << k) - 1);
      buf >>>= k;
      nbits -= k;
      return v;
    }

    function decode(t) {
      var code = 0, first = 0, index = 0, counts = t.counts;
      for (var len = 1; len < 16; len++) {
        if (nbits === 0) {
          if (pos >= src.length) fail();
          buf = src[pos++];
          nbits = 8;
        }
        code |= buf & 1;
        buf >>>= 1;
        nbits--;
        var c = counts[len];
        if (code - c < first) return t.syms[index + code - first];
        index += c;
        first = (first + c) << 1;
        code <<= 1;
      }
      return fail();
    }

    function codes(lt, dt) {
      for (;;) {
        var s = decode(lt);
        if (s < 256) {
          if (n >= size) fail();
          out[n++] = s;
        } else if (s === 256) {
          return;
        } else {
          s -= 257;
          if (s >= 29) fail();
          var len = LBASE[s] + bits(LEXT[s]);
          var d = decode(dt);
          if (d >= 30) fail();
          var dist = DBASE[d] + bits(DEXT[d]);
          if (dist > n || n + len > size) fail();
          for (var k = 0; k < len; k++, n++) out[n] = out[n - dist];
        }
      }
    }

    function dynamic() {
      var nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4, i;
      var cl = new Uint8Array(19);
      for (i = 0; i < ncode; i++) cl[ORDER[i]] = bits(3);
      var clt = table(cl), lengths = new Uint8Array(nlen + ndist);
      for (i = 0; i < nlen + ndist;) {
        var sym = decode(clt);
        if (sym < 16) {
          lengths[i++] = sym;
          continue;
        }
        var val = 0, rep;
        if (sym === 16) {
          if (i === 0) fail();
          val = lengths[i - 1];
          rep = 3 + bits(2);
        } else {
          rep = sym === 17 ? 3 + bits(3) : 11 + bits(7);
        }
        if (i + rep > nlen + ndist) fail();
        while (rep--) lengths[i++] = val;
      }
      codes(table(lengths.subarray(0, nlen)), table(lengths.subarray(nlen)));
    }

    var last;
    do {
      last = bits(1);
      var type = bits(2);
      if (type === 0) {
        buf = 0;
        nbits = 0;
        if (pos + 4 > src.length) fail();
        var len = src[pos] | (src[pos + 1] << 8);
        pos += 4;
        if (pos + len > src.length || n + len > size) fail();
        out.set(src.subarray(pos, pos + len), n);
        n += len;
        pos += len;
      } else if (type === 1) {
        codes(FIXED_L, FIXED_D);
      } else if (type === 2) {
        dynamic();
      } else {
        fail();
      }
    } while (!last);
    if (n !== size) fail();
    return out;
  }

  function fromBase64(text) {
    var bin = global.atob(text), bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  // Runs library text in the global scope of `doc`'s window. An AMD loader in the page would otherwise
  // take the library instead of the global.
  function run(doc, text) {
    var win = doc.defaultView || global, amd = win.define, s = doc.createElement('script');
    s.text = text;
    win.define = undefined;
    try {
      (doc.head || doc.documentElement).appendChild(s);
    } finally {
      win.define = amd;
      if (s.parentNode) s.parentNode.removeChild(s);
    }
  }

  global.__lorimetLibs = global.__lorimetLibs || {};
  global.__lorimetSrc = global.__lorimetSrc || {};
  global.__lorimetOptions = global.__lorimetOptions || {};

  // The option of chart `key` from its JSON text, which stays here for the chart's pop-out to read.
  global.lorimet_option = function (key, text) {
    global.__lorimetOptions[key] = text;
    return JSON.parse(text);
  };

  global.lorimet_library = function (file, size, data) {
    if (global.__lorimetSrc[file] == null) {
      global.__lorimetSrc[file] = new TextDecoder('utf-8').decode(inflate(fromBase64(data), size));
    }
    if (!global.__lorimetLibs[file]) {
      run(document, global.__lorimetSrc[file]);
      global.__lorimetLibs[file] = true;
    }
  };
})(window);
