// A kdApp for looking at the page in an ordinary browser: canned answers in the shapes the program gives, one
// callback slot per member, answers a little later as the program's would. Test-only; never shipped.
(function () {
  'use strict';
  const slots = {};
  const later = (member, values, ms) => setTimeout(() => slots[member] && slots[member].apply(null, values), ms || 30);
  const hostile = '<img src=x onerror=alert(1)>一种锂离子电池<b>粗体</b>';
  const tasks = [
    { id: 'T1', downid: 'D1', downStatus: 2, downType: 1, fileDes: '名称=锂离子电池 and 公开（公告）日>=20200101', sumPat: 200, byteCheck: 0x3f | 0x010000, desFullPath: '/home/demo/KeldaDownload/电池/电池.pt', downOKTime: '' },
    { id: 'T2', downid: 'D2', downStatus: 3, downType: 6, fileDes: '公开号列表（3 件）', sumPat: 3, byteCheck: 0x03, desFullPath: '/home/demo/KeldaDownload/n/n.pt', downOKTime: '' },
    { id: 'T3', downid: 'D3', downStatus: 4, downType: 3, fileDes: hostile, sumPat: 71, byteCheck: 0x01 | 0x010000, desFullPath: '/home/demo/KeldaDownload/t/t.pt', downOKTime: '2026-12-13 09:12:44' },
    { id: 'T4', downid: 'D4', downStatus: 5, downType: 2, fileDes: '2026-12-07 周更新 CN-FM-XML-20261207.zip', sumPat: 0, byteCheck: 0, desFullPath: '/home/demo/KeldaDownload/packages/CN-FM-XML-20261207.zip', downOKTime: '' },
    { id: 'T5', downid: 'D5', downStatus: 12, downType: 1, fileDes: '申请人=华能新能源', sumPat: 300, byteCheck: 0x03 | 0x010000, desFullPath: '/home/demo/KeldaDownload/华能/华能.pt', downOKTime: '', retryAt: '2026-12-14 16:40:05' },
  ];
  // Enough finished tasks that the list scrolls, as it does for someone who has used the program a while.
  for (let i = 0; i < 14; i += 1) {
    tasks.push({ id: 'F' + i, downid: 'E' + i, downStatus: 4, downType: [1, 3, 6][i % 3], fileDes: ['储能系统热管理', '车载雷达天线', '公开号列表（12 件）'][i % 3] + ' ' + (i + 1),
      sumPat: 40 + i * 7, byteCheck: 0x03 | 0x030000, desFullPath: '/home/demo/KeldaDownload/f' + i + '/f.pt', downOKTime: '2026-12-' + (10 - (i % 9)) + ' 1' + (i % 10) + ':20:00' });
  }
  let tick = 0;
  const details = {
    'id=T1&downid=D1': () => ({ total: '200', id: 'T1', downid: 'D1', detail: [
      { typeName: 'abs', sumOK: '200', sumSel: '200' }, { typeName: 'cit', sumOK: '0', sumSel: '200' },
      { typeName: 'fam', sumOK: '0', sumSel: '200' }, { typeName: 'pdf', sumOK: String(Math.min(200, 120 + tick)), sumSel: '200' },
      { typeName: 'prs', sumOK: '0', sumSel: '200' }, { typeName: 'xml', sumOK: '64', sumSel: '200' }],
      progress: { ratio: 0.58, basis: 'work', docsPerMinute: 42.5, bytesPerSecond: 1536000, elapsedSeconds: 754, remainingSeconds: 312,
        weights: { abs: 1, pdf: 10, xml: 4, prs: 1, cit: 1, fam: 1 } }, expression: '名称=锂离子电池 and 公开（公告）日>=20200101' }),
    'id=T2&downid=D2': () => ({ total: '3', id: 'T2', downid: 'D2', detail: [{ typeName: 'abs', sumOK: '1', sumSel: '3' }, { typeName: 'pdf', sumOK: '0', sumSel: '3' }] }),
    'id=T3&downid=D3': () => ({ total: '71', id: 'T3', downid: 'D3', detail: [{ typeName: 'abs', sumOK: '71', sumSel: '71', sumNA: '3', sumFail: '0' }],
      progress: { ratio: 1, basis: 'work', elapsedSeconds: 95, remainingSeconds: -1, weights: { abs: 1 } } }),
    'id=T4&downid=D4': () => ({ total: '1023', id: 'T4', downid: 'D4', detail: [{ typeName: 'weekzip', sumOK: '311', sumSel: '1023' }] }),
    'id=T5&downid=D5': () => ({ total: '300', id: 'T5', downid: 'D5', detail: [{ typeName: 'abs', sumOK: '300', sumSel: '300' }, { typeName: 'pdf', sumOK: '8', sumSel: '300' }] }),
  };
  for (let i = 0; i < 14; i += 1) {
    details['id=F' + i + '&downid=E' + i] = () => ({ total: '40', id: 'F' + i, downid: 'E' + i, detail: [
      { typeName: 'abs', sumOK: String(40 + i * 7), sumSel: String(40 + i * 7), sumNA: '0', sumFail: '0' },
      { typeName: 'pdf', sumOK: String(40 + i * 7), sumSel: String(40 + i * 7), sumNA: String(i % 4), sumFail: '0' }],
      progress: { ratio: 1, basis: 'work', elapsedSeconds: 60 * (i + 1), remainingSeconds: -1 } });
  }
  const rows = [];
  for (let i = 0; i < 20; i += 1) {
    rows.push({ pid: 'PID' + i, pubNumber: 'CN1000000' + (10 + i) + 'A', appNumber: 'CN20201000' + (1000 + i) + '.2',
      title: i === 0 ? hostile : ['一种基于图像识别的电池检测装置', '无线通信终端的天线结构', '储能系统的热管理方法'][i % 3],
      applicantName: ['华能新能源科技有限公司', '北京数智通信研究院', '上海精工电机股份有限公司'][i % 3],
      pubDate: '2021.0' + (1 + (i % 9)) + '.1' + (i % 10), appDate: '2020.03.1' + (i % 10), mainIpc: ['H01M10/0525', 'H04B7/06', 'H02P21/00'][i % 3],
      pdf_path: i % 4 ? '/home/demo/KeldaDownload/电池/PDF/FMZL/x' + i + '.pdf' : '', xml_path: i % 3 ? '/x' + i + '.xml' : '' });
  }
  const counts = { CntOnBIB: 271, CntOnPDF: 120, CntOnXML: 64, CntOnPRS: 0, CntOnCIT: 0, CntOnFAM: 0, CntOnTransfer: 0, CntOnExploit: 0, CntOnPreserve: 0, CntOnFee: 0, CntOnZipFile: 9,
    MaxCntOnBIB: 1000000, MaxCntOnPDF: 150, MaxCntOnXML: 1000000, MaxCntOnPRS: 1000000, MaxCntOnCIT: 1000000, MaxCntOnFAM: 1000000, MaxCntOnTransfer: 1000000, MaxCntOnExploit: 1000000, MaxCntOnPreserve: 1000000, MaxCntOnFee: 1000000, MaxCntOnZipFile: 10 };
  const base = 'http://127.0.0.1:7630/';
  const cb = (member, fn) => function () {
    const args = Array.prototype.slice.call(arguments);
    slots[member] = args[args.length - 1];
    fn.apply(null, args.slice(0, -1));
    return member === 'login' ? undefined : true;
  };
  window.kdApp = {
    getIniInfo: () => JSON.stringify({ homePage: 'Skin/MRQ/index.html', dbRange: 'FMZL:中国发明专利,FMSQ:中国发明授权,SYXX:中国实用新型,WGZL:中国外观设计,TWZL:台湾专利',
      kdDownToolAPI: 'api-beta/', kdExAppUrl: 'files/', kdUserInfoUrl: '', kdRegUserUrl: 'register', kdPassFindUrl: 'password', kdExAppDir: 'ExApps', formatTool: '', version: '0.1.0', openQuorv: base }),
    getHisLogin: () => JSON.stringify({ HisUser: [{ strUserName: 'demo', strPassword: 'demo', strDefSaveDir: '/home/demo/KeldaDownload', bSavePass: true,
      bAutoLogin: !/login/.test(location.hash), bClosePrompt: true, bCloseMinimize: true, bLastLoginUser: true, bDelFile: false, bAutoDownOrder: false, iDefContent: 7 }] }),
    saveLoginUserInfo: () => true,
    login: cb('login', () => later('login', [JSON.stringify(Object.assign({ status: 0, token: 't', openID: 'o', clientID: 'C', passwordRemembered: true }, counts)), ''], 200)),
    getRealTimeDownCnt: cb('getRealTimeDownCnt', () => later('getRealTimeDownCnt', [JSON.stringify(counts), ''])),
    getDownTask: cb('getDownTask', (q) => { tick += 1; later('getDownTask', [JSON.stringify({ total: tasks.length, from: 0, to: 50, results: tasks }), '']); }),
    getTaskDownloaded: cb('getTaskDownloaded', (key) => later('getTaskDownloaded', [JSON.stringify(details[key]()), key === 'id=T2&downid=D2' ? 'PDF 下载配额已用完' : key === 'id=T5&downid=D5' ? '下载PDF失败, pid:PID8;PDF全文下载失败,未完成文献数:292,ERR:无法连接 127.0.0.1:7630：连接被拒绝' : ''])),
    browseTaskPatent: cb('browseTaskPatent', () => later('browseTaskPatent', [JSON.stringify({ status: 0, message: '', total: rows.length, from: 0, to: 20, results: rows }), ''])),
    posts: cb('posts', () => later('posts', [JSON.stringify({ status: 0, total: 200, sectionInfos: [{ sectionName: 'FMZL', recordNum: 71 }, { sectionName: 'SYXX', recordNum: 52 }, { sectionName: 'FMSQ', recordNum: 44 }] }), ''])),
    post: cb('post', (url) => later('post', [/packages/.test(url)
      ? JSON.stringify({ status: 0, results: [{ issueId: 'I1', issueName: '2026-12-07 周更新', zipInfoList: [
        { dataType: 1, textType: 1, fileSize: 1047092, url: base + 'files/packages/CN-FM-XML-20261207.zip', zipName: 'CN-FM-XML-20261207.zip' },
        { dataType: 2, textType: 1, fileSize: 413539, url: base + 'files/packages/CN-SY-XML-20261207.zip', zipName: 'CN-SY-XML-20261207.zip' },
        { dataType: 1, textType: 2, fileSize: 815386, url: base + 'files/packages/CN-FM-PDF-20261207.zip', zipName: 'CN-FM-PDF-20261207.zip' }] }] })
      : JSON.stringify({ status: 0, results: [{ id: '1', parentId: '0', title: '新能源', expl: '新能源技术专题', nodeLevel: '1' }, { id: '2', parentId: '0', title: '信息技术', expl: '信息技术专题', nodeLevel: '1' }, { id: '3', parentId: '0', title: '先进制造', expl: '先进制造专题', nodeLevel: '1' }] }), ''])),
    get: cb('get', () => later('get', [JSON.stringify({ apps: [
      { name: 'kelda-viewer', author: 'Kelda sample', version: '1.2.0', file_size: 827, src_zip_url: base + 'files/apps/kelda-viewer.zip', key: 'K1' },
      { name: 'kelda-stats', author: 'Kelda sample', version: '0.9.1', file_size: 811, src_zip_url: base + 'files/apps/kelda-stats.zip', key: 'K2' }] }), ''])),
    getExAppDownloaded: cb('getExAppDownloaded', () => later('getExAppDownloaded', [JSON.stringify({ total: 1, detail: [
      { id: 1, key: 'K2', name: 'kelda-stats', author: 'Kelda sample', version: '0.9.1', file_size: 811, local_size: 811, local_zip_path: '/x/kelda-stats.zip', status: 2 }] }), ''])),
    getAutoRun: () => false,
    setAutoRun: () => true,
    newGUID: () => 'GUID-' + Math.random().toString(16).slice(2),
    getDownTaskFilePath: () => '/home/demo/.local/share/kelda/demo/DownTask.db',
    getTaskMissing: cb('getTaskMissing', () => later('getTaskMissing', [JSON.stringify({ types: [{ typeName: 'abs', notAvailable: 3, failed: 0,
      documents: [1, 2, 3].map((i) => ({ pubNumber: 'CN11000000' + i + 'A', appNumber: 'CN2020100000' + i + '.X', reason: 'notAvailable' })) }] }), ''])),
    ctrlDownTask: () => true,
    openFolder: () => true,
    openFile: () => true,
    selectFolder: () => undefined,
  };
})();
