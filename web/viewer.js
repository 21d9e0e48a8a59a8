// The viewer page: picks or takes a dropped file, hands it to the decoding
// Worker, draws the shown page's rows on the canvas as they come, lists the
// pages as thumbnails and pages with the keyboard.
const $ = (id) => document.getElementById(id);
const canvas = $('page');
const ctx = canvas.getContext('2d');
const stage = $('stage');
const status = $('status');

const state = {
  worker: null,
  file: null,
  pages: [],        // descriptions by index
  current: -1,
  count: null,      // pages in all, once the walk is through
  zoom: 'fit',
  typeName: '',
  openError: null,
};

function kindText(p) {
  const kinds = { bilevel: 'bilevel', grey: 'grey', palette: 'palette', rgb: 'RGB', unknown: 'unknown' };
  const dpi = p.resolution && p.resolution.x ? `, ${p.resolution.x}${p.resolution.y !== p.resolution.x ? ' x ' + p.resolution.y : ''} dpi` : '';
  return `${p.width} x ${p.height}, ${kinds[p.kind] || p.kind}${dpi}`;
}

function setStatus(text, kind, error) {
  status.textContent = text;
  status.dataset.state = kind;
  status.classList.toggle('error', !!error);
  status.dataset.error = error ? String(error.status) : '';
}

function pageLabel() {
  const total = state.count !== null ? state.count : `${state.pages.length}+`;
  $('pageLabel').textContent = state.current >= 0 ? `page ${state.current + 1} of ${total}` : '–';
}

function applyZoom() {
  const fit = state.zoom === 'fit';
  $('fit').setAttribute('aria-pressed', String(fit));
  $('actual').setAttribute('aria-pressed', String(!fit));
  stage.classList.toggle('actual', !fit);
  if (!canvas.width || !canvas.height) return;
  if (fit) {
    const scale = Math.min((stage.clientWidth - 16) / canvas.width, (stage.clientHeight - 16) / canvas.height);
    canvas.style.width = `${Math.max(1, Math.floor(canvas.width * scale))}px`;
    canvas.style.height = `${Math.max(1, Math.floor(canvas.height * scale))}px`;
  } else {
    canvas.style.width = `${canvas.width}px`;
    canvas.style.height = `${canvas.height}px`;
  }
}

function thumbFigure(index) {
  let fig = document.querySelector(`#thumbs figure[data-index="${index}"]`);
  if (!fig) {
    fig = document.createElement('figure');
    fig.dataset.index = String(index);
    const c = document.createElement('canvas');
    c.width = 90;
    c.height = 120;
    const cap = document.createElement('figcaption');
    cap.textContent = `${index + 1}`;
    fig.append(c, cap);
    fig.addEventListener('click', () => showPage(index));
    // Figures stay in page order whatever order they arrive in.
    const after = [...document.querySelectorAll('#thumbs figure')].find((f) => Number(f.dataset.index) > index);
    $('thumbs').insertBefore(fig, after || null);
  }
  return fig;
}

function markCurrent() {
  for (const f of document.querySelectorAll('#thumbs figure')) {
    f.classList.toggle('current', Number(f.dataset.index) === state.current);
  }
  const cur = document.querySelector('#thumbs figure.current');
  if (cur) cur.scrollIntoView({ block: 'nearest' });
}

function showPage(index) {
  if (!state.worker || index < 0) return;
  if (state.count !== null && index >= state.count) return;
  if (index > state.pages.length) return;  // pages are found in order
  state.current = index;
  pageLabel();
  markCurrent();
  setStatus(`page ${index + 1}: decoding…`, 'loading');
  state.worker.postMessage({ type: 'show', index });
}

function onMessage({ data: m }) {
  switch (m.type) {
    case 'opened':
      state.typeName = m.typeName;
      setStatus(`${state.file.name}: ${m.typeName}`, 'loading');
      break;
    case 'failed':
      state.openError = m.error;
      setStatus(`${state.file.name}: ${m.error.message}`, 'failed', m.error);
      break;
    case 'page': {
      state.pages[m.page.index] = m.page;
      const fig = thumbFigure(m.page.index);
      fig.querySelector('figcaption').textContent = `${m.page.index + 1} · ${m.page.width} x ${m.page.height}`;
      fig.title = kindText(m.page);
      pageLabel();
      markCurrent();
      break;
    }
    case 'thumb': {
      const c = thumbFigure(m.index).querySelector('canvas');
      c.width = m.width;
      c.height = m.height;
      c.getContext('2d').putImageData(new ImageData(m.data, m.width, m.height), 0, 0);
      break;
    }
    case 'pages':
      state.count = m.count;
      pageLabel();
      break;
    case 'begin':
      if (m.index !== state.current) break;
      canvas.width = m.width;
      canvas.height = m.height;
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, m.width, m.height);
      document.body.classList.remove('empty');
      applyZoom();
      break;
    case 'rows':
      if (m.index !== state.current || m.width !== canvas.width) break;
      ctx.putImageData(new ImageData(m.data, m.width, m.rows), 0, m.y);
      break;
    case 'progress':
      if (m.index === state.current) setStatus(`page ${m.index + 1}: ${m.done} of ${m.total} rows`, 'loading');
      break;
    case 'done': {
      if (m.index !== state.current) break;
      const p = state.pages[m.index];
      const what = p ? kindText(p) : '';
      if (m.error) setStatus(`page ${m.index + 1} (${what}): ${m.error.message}`, 'done', m.error);
      else setStatus(`page ${m.index + 1}: ${what}; ${state.typeName}`, 'done');
      status.dataset.page = String(m.index);
      break;
    }
    case 'walkFailed':
      if (!status.dataset.error) setStatus(m.error.message, 'done', m.error);
      break;
  }
}

function openFile(file) {
  if (!file) return;
  if (state.worker) state.worker.terminate();
  state.worker = new Worker(new URL('./viewer-worker.js', import.meta.url), { type: 'module' });
  state.worker.onmessage = onMessage;
  state.worker.onerror = (e) => setStatus(`the decoder failed: ${e.message}`, 'failed', { status: '' });
  state.file = file;
  state.pages = [];
  state.count = null;
  state.current = 0;
  state.openError = null;
  $('thumbs').replaceChildren();
  canvas.width = canvas.height = 0;
  document.body.classList.add('empty');
  status.dataset.page = '';
  setStatus(`${file.name}: opening…`, 'loading');
  pageLabel();
  state.worker.postMessage({ type: 'open', file });
}

$('file').addEventListener('change', (e) => {
  openFile(e.target.files[0]);
  e.target.value = '';  // picking the same file again opens it again
});
$('prev').addEventListener('click', () => showPage(state.current - 1));
$('next').addEventListener('click', () => showPage(state.current + 1));
$('fit').addEventListener('click', () => { state.zoom = 'fit'; applyZoom(); });
$('actual').addEventListener('click', () => { state.zoom = 'actual'; applyZoom(); });
window.addEventListener('resize', applyZoom);

document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) document.body.classList.remove('dragging'); });
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  openFile(e.dataTransfer.files[0]);
});

document.addEventListener('keydown', (e) => {
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  const keys = {
    PageDown: () => showPage(state.current + 1), ArrowRight: () => showPage(state.current + 1),
    ' ': () => showPage(state.current + 1), j: () => showPage(state.current + 1),
    PageUp: () => showPage(state.current - 1), ArrowLeft: () => showPage(state.current - 1),
    k: () => showPage(state.current - 1),
    Home: () => showPage(0), End: () => showPage(state.count !== null ? state.count - 1 : state.pages.length - 1),
    f: () => { state.zoom = 'fit'; applyZoom(); }, 1: () => { state.zoom = 'actual'; applyZoom(); },
  };
  const act = keys[e.key];
  if (act) {
    e.preventDefault();
    act();
  }
});
