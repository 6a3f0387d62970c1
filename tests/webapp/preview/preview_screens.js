// Test-only: after the page has started, shows the screen named in the address's hash (#screen=browse) so that
// a headless browser can photograph each screen without clicking.
(function () {
  'use strict';
  const m = /screen=([a-z]+)/.exec(location.hash);
  if (!m) return;
  const K = window.Kelda;
  const wait = () => {
    if (!K.app.session) return setTimeout(wait, 50);
    if (m[1] === 'browse') K.app.show('browse', { id: 'T1', downid: 'D1', fileDes: '名称=锂离子电池 and 公开（公告）日>=20200101', sumPat: 200, desFullPath: '/home/demo/KeldaDownload/电池/电池.pt', downType: 1 });
    else if (m[1] === 'export') K.screens.browse.exportDialog({ id: 'T1', downid: 'D1', fileDes: '锂离子电池', desFullPath: '/home/demo/KeldaDownload/电池/电池.pt' });
    else if (m[1] === 'topic') { K.app.show('newtask'); K.screens.newtask.select('topic'); }
    else if (m[1] === 'numbers') {
      K.app.show('newtask'); K.screens.newtask.select('numbers');
      const t = document.querySelector('[data-test=numbers-text]');
      t.value = 'CN100000000A\ncn100000001a, CN100000000A\n<b>bad</b>';
      t.dispatchEvent(new Event('input'));
    } else if (m[1] === 'newtask') {
      K.app.show('newtask');
      const t = document.querySelector('[data-test=expr-raw]');
      t.value = 'sample=200';
      t.dispatchEvent(new Event('input'));
      document.querySelector('[data-test=expr-preview]').click();
    } else K.app.show(m[1]);
  };
  wait();
})();
