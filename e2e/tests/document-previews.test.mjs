// Documents in the preview panel of the real window: a PDF drawn by pdf.js in its worker, a
// workbook read by SheetJS in its worker, a word-processor document drawn into the page under
// the page's style policy, and an old-format deck offered to the system instead. The fixtures
// are made here, with the interface's own libraries. Nothing may break the page's policy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { E2E_DIR, byTestId, screenshot, waitFor, clickOn, clickWhenReady } from '../lib/harness.mjs';
import { exists, send, startChatSession, still, textOf } from '../lib/chat.mjs';

const uiRequire = createRequire(path.join(E2E_DIR, '..', 'ui', 'package.json'));
const XLSX = uiRequire('xlsx');
const { zipSync, strToU8 } = uiRequire('fflate');

/** A PDF of one page per text, in Helvetica, the first page with a link to `link`. */
function pdf(pageTexts, link) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (const [index, text] of pageTexts.entries()) {
    const stream = `BT /F1 28 Tf 72 700 Td (${text}) Tj ET`;
    objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
    const content = objects.length;
    const annots =
      index === 0 ? ` /Annots [<< /Type /Annot /Subtype /Link /Rect [72 640 300 670] /Border [0 0 0] /A << /S /URI /URI (${link}) >> >>]` : '';
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${content} 0 R /Resources << /Font << /F1 3 0 R >> >>${annots} >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  let body = '%PDF-1.4\n';
  const offsets = objects.map((object, index) => {
    const offset = body.length;
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
    return offset;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

function workbook(sheets) {
  const book = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
  return XLSX.write(book, { type: 'buffer', bookType: 'xlsx' });
}

const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
function docx(paragraphs, links) {
  const runs = paragraphs.map((text) => `<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`);
  const linked = Object.keys(links).map((id) => `<w:p><w:hyperlink r:id="${id}"><w:r><w:t>${id}</w:t></w:r></w:hyperlink></w:p>`);
  const rels = Object.entries(links).map(([id, target]) => `<Relationship Id="${id}" Type="${REL}/hyperlink" Target="${target}" TargetMode="External"/>`);
  return zipSync({
    '[Content_Types].xml': strToU8(
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    ),
    '_rels/.rels': strToU8(
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`,
    ),
    'word/_rels/document.xml.rels': strToU8(
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels.join('')}</Relationships>`,
    ),
    'word/document.xml': strToU8(
      `<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="${REL}"><w:body>${runs.join('')}${linked.join('')}` +
        '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>',
    ),
  });
}

let chat;
let driver;
let files;

before(async () => {
  chat = await startChatSession('document-previews');
  ({ driver } = chat);
  const folder = path.join(chat.work, 'docs');
  fs.mkdirSync(folder, { recursive: true });
  files = {
    pdf: path.join(folder, 'report.pdf'),
    xlsx: path.join(folder, 'figures.xlsx'),
    docx: path.join(folder, 'letter.docx'),
    ppt: path.join(folder, 'deck.ppt'),
  };
  fs.writeFileSync(files.pdf, pdf(['Quarterly report', 'Second page'], 'https://example.com/report'));
  const many = [['n', 'square'], ...Array.from({ length: 1500 }, (_, i) => [i + 1, (i + 1) ** 2])];
  fs.writeFileSync(files.xlsx, workbook({ Sales: [['Region', 'Amount', ''], ['North', 1200.5, 'x'], ['South', 980, 'y']], Squares: many }));
  fs.writeFileSync(files.docx, docx(['Dear reader,', 'The figures are attached.'], { rIdWeb: 'https://example.com/letter', rIdScript: 'javascript:alert(1)' }));
  fs.writeFileSync(files.ppt, Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0]));

  // Each path after "Saved to" becomes a card under the answer; the last one opens by itself.
  const answer = [files.pdf, files.docx, files.ppt, files.xlsx].map((file) => `Saved to \`${file}\`.`).join('\n');
  await chat.startTask([{ turn: { text: answer } }]);
  await chat.chooseWorkspace(folder);
  // Every refusal of the page's policy from here on is kept, to be checked by each test.
  await driver.executeScript(`
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI));`);
  await send(driver, 'Gather the documents');
  await chat.turnOver();
});

after(() => chat?.stop());

const violations = () => driver.executeScript('return window.__violations;');

/** Opens the preview of `file` from its card under the answer, as a person does. */
async function openCard(file) {
  const name = path.basename(file, path.extname(file));
  const card = await waitFor(
    async () => {
      for (const candidate of await driver.findElements(By.css('[data-testid="deliverables"] [data-testid="file-card"]'))) {
        if ((await driver.executeScript('return arguments[0].textContent;', candidate)).startsWith(name)) return candidate;
      }
      return null;
    },
    { what: `the card of ${name}` },
  );
  await clickOn(card);
  await waitFor(async () => (await driver.findElement(byTestId('file-preview')).getAttribute('data-path')) === file, {
    what: `the preview of ${name}`,
  });
}

test('a PDF is drawn page by page by pdf.js in its worker, with its text selectable and its links kept to the web', async () => {
  await openCard(files.pdf);
  await waitFor(async () => (await textOf(driver, 'pdf-page')) === 'Page 1 / 2', { timeout: 20000, what: 'the first of two pages' });
  await waitFor(async () => !(await exists(driver, 'pdf-page-loading')), { timeout: 20000, what: 'the page to be drawn' });
  const page = await driver.executeScript(`
    const view = document.querySelector('[data-testid="pdf-page-view"]');
    const canvas = view.querySelector('canvas');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let dark = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 128 && pixels[i + 3] > 0) dark++;
    const link = view.querySelector('.annotationLayer a');
    return { width: view.getBoundingClientRect().width, dark, text: view.querySelector('.textLayer').textContent, link: link && link.getAttribute('href') };`);
  assert.equal(Math.round(page.width), 612, 'the page at 100%');
  assert.ok(page.dark > 100, `the canvas holds the drawn text (${page.dark} dark pixels)`);
  assert.match(page.text, /Quarterly report/);
  assert.equal(page.link, 'https://example.com/report');
  await still();
  await screenshot(driver, 'document-previews-pdf');

  await clickWhenReady(driver, byTestId('pdf-next-page'));
  await waitFor(async () => (await textOf(driver, 'pdf-page')) === 'Page 2 / 2', { what: 'the second page' });
  await waitFor(
    () => driver.executeScript('return document.querySelector(\'[data-testid="pdf-page-view"] .textLayer\')?.textContent.includes("Second page");'),
    { what: 'the second page drawn' },
  );
  await clickWhenReady(driver, byTestId('pdf-zoom-out'));
  await waitFor(async () => (await textOf(driver, 'pdf-zoom')) === '75%', { what: 'the zoom at 75%' });
  assert.deepEqual(await violations(), []);
});

test('a workbook shows its sheets as tables, read by SheetJS in its worker, and cuts a long sheet at 1000 rows', async () => {
  await openCard(files.xlsx);
  await waitFor(async () => (await driver.findElements(byTestId('data-table')))[0], { timeout: 20000, what: 'the table' });
  const cells = () =>
    driver.executeScript(
      'return [...document.querySelectorAll(\'[data-testid="data-table"] tr\')].slice(0, 3).map((r) => [...r.children].map((c) => c.textContent));',
    );
  assert.deepEqual(await cells(), [
    ['Region', 'Amount', 'C'],
    ['North', '1200.5', 'x'],
    ['South', '980', 'y'],
  ]);
  await still();
  await screenshot(driver, 'document-previews-xlsx');

  const squares = await driver.findElement(By.xpath('//*[@data-testid="xlsx-tabs"]/button[text()="Squares"]'));
  await clickOn(squares);
  await waitFor(async () => (await textOf(driver, 'data-table-banner')) === 'Showing 1000 of 1500 rows', { what: 'the banner of the long sheet' });
  assert.equal(await driver.executeScript('return document.querySelectorAll(\'[data-testid="data-table"] tbody tr\').length;'), 1000);
  await screenshot(driver, 'document-previews-xlsx-long');
  assert.deepEqual(await violations(), []);
});

const measureDocument = () => driver.executeScript(`
    const content = document.querySelector('[data-testid="document-content"]');
    const page = content.querySelector('section');
    const wrapper = content.querySelector('.docx-preview-wrapper-wrapper');
    const links = [...content.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]);
    return {
      pageWidth: page && Math.round(page.getBoundingClientRect().width),
      scale: getComputedStyle(content).transform,
      wrapper: wrapper && getComputedStyle(wrapper).backgroundColor,
      links,
    };`);

test('a word-processor document is drawn with its own styles under the page policy, its script links dead', async () => {
  await openCard(files.docx);
  await waitFor(
    () => driver.executeScript('return document.querySelector(\'[data-testid="document-content"]\')?.textContent.includes("Dear reader,");'),
    { timeout: 20000, what: 'the document drawn' },
  );
  await waitFor(async () => !(await exists(driver, 'document-loading')), { what: 'the loading to end' });
  // The page is scaled to the panel once its width is measured, a frame or two after drawing.
  const seen = await waitFor(async () => {
    const s = await measureDocument();
    return s.pageWidth > 100 && s.pageWidth < 794 ? s : null;
  }, { what: 'the page scaled to the panel' }).catch(() => measureDocument());
  // An A4 page (793.7 px) shrunk to the panel, framed as the library's own style sheet says.
  assert.ok(seen.pageWidth > 100 && seen.pageWidth < 794, `the page fits the panel (${seen.pageWidth}px)`);
  assert.match(seen.scale, /^matrix\(0\.\d+/);
  assert.equal(seen.wrapper, 'rgb(128, 128, 128)');
  assert.deepEqual(seen.links, [
    ['rIdWeb', 'https://example.com/letter'],
    ['rIdScript', null],
  ]);
  await still();
  await screenshot(driver, 'document-previews-docx');
  assert.deepEqual(await violations(), []);
});

test('an old-format deck is offered to the system presentation program', async () => {
  await openCard(files.ppt);
  const card = await waitFor(async () => (await driver.findElements(byTestId('pptx-fallback')))[0], { timeout: 20000, what: 'the fallback card' });
  const text = await driver.executeScript('return arguments[0].textContent;', card);
  assert.match(text, /deck\.ppt/);
  assert.match(text, /Open in PowerPoint/);
  await still();
  await screenshot(driver, 'document-previews-ppt');
});
