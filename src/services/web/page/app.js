'use strict';
// The browser side of a Ferlox browser session. Every text from the computer or from a
// file name goes into the page through textContent only.
(function () {
  let maxPiece = 4 * 1024 * 1024;
  let allowed = false;
  const queue = [];
  const picked = []; // every file picked on this page, for the overall progress
  let uploading = false;
  const $ = (id) => document.getElementById(id);

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function bytes(n) {
    if (n < 1024) return n + ' B';
    const units = ['KB', 'MB', 'GB', 'TB'];
    let v = n / 1024, i = 0;
    while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
    return v.toFixed(v < 10 ? 1 : 0) + ' ' + units[i];
  }
  function duration(s) {
    if (!isFinite(s)) return '';
    s = Math.round(s);
    if (s < 60) return s + ' 秒';
    if (s < 3600) return Math.floor(s / 60) + ' 分 ' + (s % 60) + ' 秒';
    return Math.floor(s / 3600) + ' 小时 ' + Math.floor((s % 3600) / 60) + ' 分';
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  function randomId() {
    const a = new Uint8Array(16);
    crypto.getRandomValues(a);
    return Array.from(a, (b) => b.toString(16).padStart(2, '0')).join('');
  }
  function setStatus(text, error) {
    const s = $('status');
    s.textContent = text;
    s.className = error ? 'status error' : 'status';
  }

  // One request; resolves with {status, text}, rejects when the connection fails.
  function request(method, url, body) {
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open(method, url);
      xhr.onload = () => resolve({ status: xhr.status, text: xhr.responseText });
      xhr.onerror = () => reject(new Error('network'));
      xhr.ontimeout = () => reject(new Error('timeout'));
      xhr.timeout = 120000;
      xhr.send(body || null);
    });
  }
  function query(params) {
    return Object.keys(params).map((k) => encodeURIComponent(k) + '=' + encodeURIComponent(params[k])).join('&');
  }

  async function poll() {
    for (;;) {
      let wait = allowed ? 3000 : 1000;
      try {
        const r = await request('GET', 'state');
        if (r.status === 404) { setStatus('此链接已失效', true); $('main').hidden = true; return; }
        if (r.status === 200) showState(JSON.parse(r.text));
      } catch (e) {
        setStatus('与电脑的连接中断，正在重试…', true);
        wait = 2000;
      }
      await sleep(wait);
    }
  }

  let offersShown = '';
  function showState(state) {
    if (state.access === 'waiting') { setStatus('等待电脑允许访问…'); return; }
    if (state.access === 'refused') { setStatus('电脑拒绝了访问', true); $('main').hidden = true; return; }
    allowed = true;
    if (state.maxPiece) maxPiece = state.maxPiece;
    setStatus('已连接');
    $('main').hidden = false;
    showTexts(state.texts || []);
    const key = JSON.stringify(state.files || []);
    if (key === offersShown) return;
    offersShown = key;
    const list = $('offers');
    list.replaceChildren();
    for (const f of state.files || []) {
      const li = el('li');
      const a = el('a', 'name', f.name);
      a.href = 'file/' + encodeURIComponent(f.id);
      a.setAttribute('download', f.name);
      li.append(a, el('div', 'meta', bytes(f.size)));
      list.append(li);
    }
    $('no-files').hidden = (state.files || []).length > 0;
  }

  let textsShown = '';
  function showTexts(texts) {
    const key = JSON.stringify(texts);
    if (key === textsShown) return;
    textsShown = key;
    const list = $('texts');
    list.replaceChildren();
    for (const t of texts) {
      const li = el('li');
      const body = el('div', 'text', t.text);
      const copy = el('button', '', '复制');
      copy.type = 'button';
      copy.addEventListener('click', () => copyText(t.text, copy));
      li.append(body, copy);
      list.append(li);
    }
    $('no-texts').hidden = texts.length > 0;
  }
  // Plain HTTP pages have no clipboard API in most browsers: a hidden field and the copy
  // command do it there.
  function copyText(text, button) {
    const done = () => { button.textContent = '已复制'; setTimeout(() => { button.textContent = '复制'; }, 1500); };
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(text).then(done, () => {});
      return;
    }
    const field = el('textarea');
    field.value = text;
    document.body.append(field);
    field.select();
    try { if (document.execCommand('copy')) done(); } catch (e) { /* the text stays selectable */ }
    field.remove();
  }
  async function sendText() {
    const text = $('text').value;
    if (!text.trim()) return;
    $('text-status').textContent = '正在发送…';
    try {
      const r = await request('POST', 'text', new Blob([text], { type: 'text/plain;charset=utf-8' }));
      if (r.status === 200) { $('text').value = ''; $('text-status').textContent = '已发送到电脑'; }
      else $('text-status').textContent = '发送失败：' + (r.text || ('HTTP ' + r.status));
    } catch (e) {
      $('text-status').textContent = '发送失败：连接中断';
    }
  }

  function addUploads(files) {
    for (const file of files) {
      const li = el('li');
      const meta = el('div', 'meta', '等待发送');
      const bar = el('progress');
      bar.max = Math.max(1, file.size);
      bar.value = 0;
      li.append(el('div', 'name', file.name), bar, meta);
      $('uploads').append(li);
      const item = { file, li, meta, bar, done: 0, sent: false };
      queue.push(item);
      picked.push(item);
    }
    showOverall();
    if (!uploading) runQueue();
  }

  // All picked files together: how many arrived and how many bytes of all of them.
  function showOverall() {
    const total = picked.reduce((sum, i) => sum + i.file.size, 0);
    const done = picked.reduce((sum, i) => sum + i.done, 0);
    const sent = picked.filter((i) => i.sent).length;
    const overall = $('overall');
    overall.textContent = '全部：' + sent + ' / ' + picked.length + ' 个文件 · ' + bytes(done) + ' / ' + bytes(total);
    overall.hidden = false;
  }

  async function runQueue() {
    uploading = true;
    while (queue.length > 0) {
      const item = queue.shift();
      try {
        await upload(item);
        item.bar.value = item.bar.max;
        item.done = item.file.size;
        item.sent = true;
        showOverall();
        item.meta.textContent = '已发送 · ' + bytes(item.file.size);
      } catch (e) {
        item.li.className = 'failed';
        item.meta.textContent = '发送失败：' + e.message;
      }
    }
    uploading = false;
  }

  // Pieces of one file on their way at once, each on a connection of its own: a browser
  // sends one request's body at a time per connection, so several pieces keep the link busy
  // (the computer takes them in order and holds a later one until its turn). Browsers open
  // six connections to one host; the page's other requests wait for a piece to end.
  const piecesInFlight = 6;
  // A piece that has not been answered in this long is given up and the upload resumes.
  const pieceTimeout = 120000;

  // One piece by fetch (which moves a file's bytes faster than XMLHttpRequest); resolves with
  // the computer's answer, or {status: 0} for a lost connection.
  function sendPiece(url, body) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), pieceTimeout);
    return fetch(url, { method: 'POST', body, signal: abort.signal, cache: 'no-store' })
      .then((r) => r.text().then((text) => ({ status: r.status, text })))
      .catch(() => ({ status: 0, text: '' }))
      .finally(() => clearTimeout(timer));
  }

  // Sends one file in pieces, several on their way at a time; after a dropped connection or a
  // piece the computer did not take, it asks the computer how much it holds and goes on
  // from there.
  async function upload(item) {
    const file = item.file;
    const id = randomId();
    const params = { id, name: file.name, size: file.size };
    const started = performance.now();
    let startOffset = null;
    async function held() {
      for (let attempt = 0; ; attempt++) {
        try {
          const r = await request('GET', 'upload-status?' + query(params));
          if (r.status === 200) return parseInt(r.text, 10) || 0;
          if (r.status === 404) throw new Error('此链接已失效');
          if (r.status !== 503) throw new Error(r.text || ('HTTP ' + r.status));
        } catch (e) {
          if (e.message !== 'network' && e.message !== 'timeout') throw e;
        }
        item.meta.textContent = '连接中断，正在重试…';
        await sleep(Math.min(10000, 1000 * (attempt + 1)));
      }
    }
    function show(done) {
      item.bar.value = done;
      item.done = done;
      showOverall();
      if (startOffset === null) startOffset = done;
      const seconds = (performance.now() - started) / 1000;
      const speed = seconds > 0.2 ? (done - startOffset) / seconds : 0;
      const left = speed > 0 ? duration((file.size - done) / speed) : '';
      item.meta.textContent = bytes(done) + ' / ' + bytes(file.size) + (speed > 0 ? ' · ' + bytes(speed) + '/s' : '')
        + (left ? ' · 剩余 ' + left : '');
    }
    // One piece: resolves with the computer's answer, or {status: 0} for a lost connection.
    function send(piece) {
      return sendPiece('upload?' + query(Object.assign({ offset: piece.offset }, params)),
        file.slice(piece.offset, piece.end));
    }
    let confirmed = await held();
    for (;;) {
      let next = confirmed;
      const sending = [];
      show(confirmed);
      // Pieces go out in order; the oldest answer decides what happens next.
      let trouble = null;
      while (trouble === null) {
        // With nothing on its way, one piece always goes, even an empty one at the end: the
        // computer answers 'ok' for a file it holds whole (an empty file among them).
        while (sending.length === 0 || (sending.length < piecesInFlight && next < file.size)) {
          const piece = { offset: next, end: Math.min(file.size, next + maxPiece) };
          piece.answer = send(piece);
          sending.push(piece);
          next = piece.end;
        }
        const oldest = sending[0];
        const r = await oldest.answer;
        if (r.status === 200 && r.text === 'ok') return;
        if (r.status === 200) {
          sending.shift();
          confirmed = oldest.end;
          show(confirmed);
          continue;
        }
        trouble = r;
      }
      // Whatever the others got, the computer says where to go on once they are done.
      await Promise.all(sending.map((p) => p.answer));
      if (trouble.status === 404) throw new Error('此链接已失效');
      if (trouble.status !== 0 && trouble.status !== 409 && trouble.status !== 503) {
        throw new Error(trouble.text || ('HTTP ' + trouble.status));
      }
      if (trouble.status === 503) await sleep(1000);
      confirmed = await held();
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('pick').addEventListener('change', (e) => {
      addUploads(Array.from(e.target.files));
      e.target.value = '';
    });
    $('send-text').addEventListener('click', sendText);
    poll();
  });
})();
