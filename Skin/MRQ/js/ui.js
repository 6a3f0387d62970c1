// Small DOM helpers. Text from the service or a task database goes in through text nodes only: el() turns every
// string child into a text node and never sets HTML, so a title like <img onerror=...> shows as those characters.
(function (root) {
  'use strict';
  const doc = root.document;

  function el(tag, attrs) {
    const node = doc.createElement(tag);
    if (attrs) {
      for (const name of Object.keys(attrs)) {
        const value = attrs[name];
        if (value === undefined || value === null || value === false) continue;
        if (name === 'class') node.className = value;
        else if (name === 'text') node.textContent = value;
        else if (name.startsWith('on') && typeof value === 'function') node.addEventListener(name.slice(2), value);
        else if (name === 'dataset') Object.assign(node.dataset, value);
        else if (name === 'value' || name === 'checked' || name === 'disabled' || name === 'selected') node[name] = value;
        else node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    for (let i = 2; i < arguments.length; i += 1) append(node, arguments[i]);
    return node;
  }

  function append(node, child) {
    if (child === undefined || child === null || child === false) return;
    if (Array.isArray(child)) {
      for (const c of child) append(node, c);
    } else if (child instanceof root.Node) {
      node.appendChild(child);
    } else {
      node.appendChild(doc.createTextNode(String(child)));
    }
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  function setText(node, text) {
    const t = String(text);
    if (node.textContent !== t) node.textContent = t;
  }

  const SVG = 'http://www.w3.org/2000/svg';
  function icon(name, cls) {
    const svg = doc.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'icon' + (cls ? ' ' + cls : ''));
    svg.setAttribute('aria-hidden', 'true');
    const use = doc.createElementNS(SVG, 'use');
    use.setAttribute('href', '#i-' + name);
    svg.appendChild(use);
    return svg;
  }

  function button(label, opts) {
    const o = opts || {};
    return el('button', {
      type: o.type || 'button', class: 'btn' + (o.kind ? ' btn-' + o.kind : '') + (o.cls ? ' ' + o.cls : ''),
      title: o.title, onclick: o.onclick, disabled: o.disabled, 'data-test': o.test, 'aria-label': o.aria,
    }, o.icon ? icon(o.icon) : null, label ? el('span', null, label) : null);
  }

  function iconButton(name, title, onclick, test, cls) {
    return el('button', { type: 'button', class: 'btn-icon' + (cls ? ' ' + cls : ''), title, 'aria-label': title, onclick, 'data-test': test },
      icon(name));
  }

  // Transient messages in the corner; errors stay longer.
  function toast(message, tone) {
    const box = doc.getElementById('toasts');
    if (!box) return;
    const item = el('div', { class: 'toast toast-' + (tone || 'info'), role: 'status' },
      icon(tone === 'error' ? 'alert' : tone === 'ok' ? 'check' : 'info'), el('span', null, message));
    box.appendChild(item);
    root.setTimeout(() => item.classList.add('leaving'), tone === 'error' ? 6000 : 3000);
    root.setTimeout(() => item.remove(), tone === 'error' ? 6400 : 3400);
  }

  // A modal dialog; Escape or the close button cancel. Resolves with what the buttons give.
  function modal(title, body, actions, opts) {
    const o = opts || {};
    return new Promise((resolve) => {
      const layer = el('div', { class: 'modal-layer', role: 'dialog', 'aria-modal': 'true', 'aria-label': title });
      const previous = doc.activeElement;
      const close = (value) => {
        doc.removeEventListener('keydown', onKey, true);
        layer.remove();
        if (previous && previous.focus) previous.focus();
        resolve(value);
      };
      const onKey = (e) => {
        if (e.key === 'Escape' && !o.locked) {
          e.preventDefault();
          close(undefined);
        }
      };
      const footer = el('footer', { class: 'modal-actions' });
      for (const a of actions || []) {
        footer.appendChild(button(a.label, { kind: a.kind, icon: a.icon, test: a.test,
          onclick: () => (a.onclick ? a.onclick(close) : close(a.value)) }));
      }
      const panel = el('div', { class: 'modal' + (o.wide ? ' modal-wide' : '') },
        el('header', { class: 'modal-head' }, el('h2', null, title),
          o.locked ? null : iconButton('close', '关闭', () => close(undefined))),
        el('div', { class: 'modal-body' }, body), footer);
      layer.appendChild(panel);
      layer.addEventListener('mousedown', (e) => {
        if (e.target === layer && !o.locked) close(undefined);
      });
      doc.addEventListener('keydown', onKey, true);
      doc.body.appendChild(layer);
      const focusable = panel.querySelector('input, select, textarea, .modal-actions .btn-primary, .modal-actions button');
      if (focusable) focusable.focus();
      if (o.onOpen) o.onOpen(close, panel);
    });
  }

  function confirm(title, message, okLabel, kind) {
    return modal(title, el('p', null, message), [
      { label: '取消', value: false },
      { label: okLabel || '确定', value: true, kind: kind || 'primary', test: 'confirm-ok' },
    ]).then((v) => v === true);
  }

  function errorText(e) {
    return e && e.message ? e.message : String(e);
  }

  root.Kelda = root.Kelda || {};
  // Copies text through a hidden field, which works without clipboard permission; the clipboard API only when
  // that fails.
  function copyText(text) {
    const area = el('textarea', { class: 'offscreen', readonly: true });
    area.value = text;
    doc.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = doc.execCommand('copy');
    } catch (e) {
      ok = false;
    }
    area.remove();
    if (!ok && root.navigator.clipboard) {
      root.navigator.clipboard.writeText(text).then(() => toast('已复制', 'ok'), () => toast('复制失败', 'error'));
      return;
    }
    toast(ok ? '已复制到剪贴板' : '复制失败', ok ? 'ok' : 'error');
  }

  root.Kelda.ui = { el, append, clear, setText, icon, button, iconButton, toast, modal, confirm, Poller: root.Kelda.Poller, errorText,
    copyText };
})(window);
