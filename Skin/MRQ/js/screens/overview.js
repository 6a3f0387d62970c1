// The overview tab of browse: the shape of a task's documents as charts (Apache ECharts, vendored in
// vendor/echarts and read the first time the tab opens: a megabyte of script the sign-in page and the task
// list do without), counted by the task database. A bar or a year's point filters browse to its documents;
// each chart can be saved as PNG or SVG and its numbers copied as a table.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const O = K.overviewLogic;
  const { el, clear, setText, icon, button, toast, errorText, copyText } = K.ui;

  function cssColor(name, fallback) {
    const value = root.getComputedStyle(root.document.documentElement).getPropertyValue(name).trim();
    return value || fallback;
  }

  function palette() {
    return {
      primary: cssColor('--primary', '#2f6fed'),
      ink: cssColor('--ink', '#1c2430'),
      muted: cssColor('--ink-3', '#7b8594'),
      line: cssColor('--line', '#e2e6ec'),
      panel: cssColor('--panel', '#ffffff'),
    };
  }

  // The chart's options: a line over the years, bars otherwise (lying bars for the ranked lists, whose
  // labels are long), in the page's own colours so that light and dark both read.
  function chartOption(chart, colors) {
    const labels = chart.buckets.map((b) => String(b.label || b.key || '未知'));
    const counts = chart.buckets.map((b) => Number(b.count) || 0);
    const axisStyle = {
      axisLine: { lineStyle: { color: colors.line } },
      axisLabel: { color: colors.muted },
      splitLine: { lineStyle: { color: colors.line } },
    };
    const lying = chart.kind === 'hbar';
    const category = Object.assign({ type: 'category', data: lying ? labels.slice().reverse() : labels }, axisStyle,
      { axisLabel: { color: colors.muted, width: lying ? 180 : undefined, overflow: 'truncate', hideOverlap: true } });
    const value = Object.assign({ type: 'value', minInterval: 1 }, axisStyle);
    const series = {
      type: chart.kind === 'line' ? 'line' : 'bar',
      data: lying ? counts.slice().reverse() : counts,
      itemStyle: { color: colors.primary },
      cursor: chart.filter ? 'pointer' : 'default',
      label: { show: chart.kind !== 'line' && counts.length <= 20, position: lying ? 'right' : 'top', color: colors.ink },
      symbolSize: 7,
      barMaxWidth: 36,
      emphasis: { focus: 'self' },
    };
    if (chart.kind === 'line') series.areaStyle = { color: colors.primary, opacity: 0.12 };
    return {
      animation: false,
      backgroundColor: 'transparent',
      textStyle: { fontFamily: 'inherit' },
      grid: { left: lying ? 190 : 48, right: 36, top: 20, bottom: 28, containLabel: false },
      tooltip: { trigger: 'axis', backgroundColor: colors.panel, borderColor: colors.line, textStyle: { color: colors.ink } },
      xAxis: lying ? value : category,
      yAxis: lying ? category : value,
      series: [series],
    };
  }

  // The chart library, added to the page once; null when it cannot be read (the numbers are then listed).
  let chartLibrary = null;
  function charts() {
    if (root.echarts) return Promise.resolve(root.echarts);
    if (!chartLibrary) {
      chartLibrary = new Promise((resolve) => {
        const script = el('script', { src: 'vendor/echarts/echarts.min.js' });
        script.onload = () => resolve(root.echarts || null);
        script.onerror = () => {
          script.remove();
          chartLibrary = null;  // the next opening of the tab tries again
          resolve(null);
        };
        root.document.head.appendChild(script);
      });
    }
    return chartLibrary;
  }

  function saveLink(name, url) {
    const a = el('a', { href: url, download: name, hidden: true });
    root.document.body.appendChild(a);
    a.click();
    a.remove();
  }

  const overview = {
    node: null,
    task: null,
    data: null,
    charts: [],
    loading: false,

    build(node) {
      this.node = node;
      this.summary = el('div', { class: 'overview-summary', 'data-test': 'overview-summary', 'aria-live': 'polite' });
      this.grid = el('div', { class: 'overview-grid', 'data-test': 'overview-grid' });
      node.append(this.summary, this.grid);
      root.addEventListener('resize', () => this.charts.forEach((c) => c.instance.resize()));
    },

    // Counts are read again each time the tab is opened: a running task keeps adding documents.
    async show(task) {
      this.task = task;
      if (this.loading) return;
      this.loading = true;
      setText(this.summary, '正在统计…');
      try {
        const [data] = await Promise.all([K.app.kd.taskOverview(task.id, task.downid, 20), charts()]);
        if (this.task !== task) return;
        this.data = data;
        this.render();
      } catch (e) {
        this.dispose();
        clear(this.summary);
        this.summary.append(icon('alert'), ' 统计失败：' + errorText(e));
      } finally {
        this.loading = false;
      }
    },

    dispose() {
      for (const c of this.charts) c.instance.dispose();
      this.charts = [];
      clear(this.grid);
    },

    render() {
      this.dispose();
      const charts = O.overviewCharts(this.data);
      setText(this.summary, '共 ' + (Number(this.data.documents) || 0) + ' 件文献' +
        (charts.some((c) => c.filter) ? '。点击柱形或年份上的点，在“数据”中筛选这些文献。' : ''));
      if (!root.echarts) {
        this.summary.append(el('span', { class: 'error' }, '（图表库未能加载，只列出数字）'));
      }
      const colors = palette();
      for (const chart of charts) {
        const plot = el('div', { class: 'overview-plot' + (chart.kind === 'hbar' ? ' tall' : ''), 'data-test': 'overview-plot-' + chart.group });
        const card = el('section', { class: 'overview-card', 'data-test': 'overview-' + chart.group },
          el('div', { class: 'overview-head' },
            el('h2', null, chart.title),
            el('div', { class: 'spacer' }),
            button('复制表格', { icon: 'copy', cls: 'btn-small', test: 'overview-copy-' + chart.group, onclick: () => copyText(O.overviewTable(chart)) }),
            button('PNG', { cls: 'btn-small', test: 'overview-png-' + chart.group, onclick: () => this.save(chart, 'png') }),
            button('SVG', { cls: 'btn-small', test: 'overview-svg-' + chart.group, onclick: () => this.save(chart, 'svg') })),
          plot);
        this.grid.appendChild(card);
        if (!root.echarts) {
          plot.classList.add('plain');
          plot.textContent = O.overviewTable(chart);
          continue;
        }
        const instance = root.echarts.init(plot, null, { renderer: 'svg' });
        instance.setOption(chartOption(chart, colors));
        instance.on('click', (p) => {
          const bucket = chart.kind === 'hbar' ? chart.buckets[chart.buckets.length - 1 - p.dataIndex] : chart.buckets[p.dataIndex];
          const filter = O.overviewFilter(chart, bucket);
          if (filter) K.screens.browse.filterTo(filter.col, filter.value);
        });
        this.charts.push({ chart, instance, plot });
      }
    },

    // The picture of one chart on the page's background: SVG as drawn, PNG through a canvas at twice the size.
    async save(chart, type) {
      const entry = this.charts.find((c) => c.chart.group === chart.group);
      if (!entry) return toast('图表未绘制', 'error');
      const name = O.overviewFileName(this.task && this.task.fileDes, chart, type);
      const svg = entry.instance.renderToSVGString();
      if (type === 'svg') return saveLink(name, 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg));
      try {
        const image = new root.Image();
        await new Promise((resolve, reject) => {
          image.onload = resolve;
          image.onerror = () => reject(new Error('SVG 无法转换为图片'));
          image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
        });
        const canvas = el('canvas', { width: String(entry.plot.clientWidth * 2), height: String(entry.plot.clientHeight * 2) });
        const g = canvas.getContext('2d');
        g.fillStyle = palette().panel;
        g.fillRect(0, 0, canvas.width, canvas.height);
        g.drawImage(image, 0, 0, canvas.width, canvas.height);
        saveLink(name, canvas.toDataURL('image/png'));
      } catch (e) {
        toast('保存图片失败：' + errorText(e), 'error');
      }
    },
  };

  K.overview = overview;
})(window);
