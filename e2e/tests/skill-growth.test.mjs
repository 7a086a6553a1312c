// Skills that grow, in the real window: a skill installed from a package registry on 127.0.0.1
// (a tarball made by the system's tar, checked against the integrity its metadata gives) with
// each install stage shown; then, driven by the scripted fake model, a skill the agent proposes
// on its own, accepted from the proposal card, patched in a later task, and reverted from the
// skill's history back to the same bytes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { byTestId, clickWhenReady, screenshot, waitFor, clickOn } from '../lib/harness.mjs';
import { exists, restartWithSettings, send, startChatSession, still, textOf, waitForChatText, clickInSidebar } from '../lib/chat.mjs';

let session;
let registry;
let registryUrl;
const registryRequests = [];

const SKILL_MD = [
  '---',
  'name: tide-notes',
  'description: Writes tide-pool field notes in a fixed layout',
  '---',
  '',
  '# Tide notes',
  '',
  'Record the time, the tide height and what lives in each pool.',
  '',
].join('\n');

function makeTarball(work) {
  const root = path.join(work, 'pkg');
  const pkg = path.join(root, 'package');
  const deep = path.join(pkg, 'references', 'field-guides', 'rocky-shores', 'northern-hemisphere', 'temperate-coasts');
  fs.mkdirSync(deep, { recursive: true });
  fs.writeFileSync(path.join(pkg, 'SKILL.md'), SKILL_MD);
  fs.writeFileSync(path.join(pkg, 'package.json'), JSON.stringify({ name: '@demo/tide-notes', version: '1.4.0' }));
  fs.writeFileSync(path.join(deep, 'anemones-and-sea-stars.md'), '# Anemones\n');
  const tgz = path.join(work, 'tide-notes-1.4.0.tgz');
  // The layout npm packs: one "package" folder, ustar headers (long paths use the prefix field).
  execFileSync('tar', ['--format=ustar', '-czf', tgz, '-C', root, 'package']);
  return fs.readFileSync(tgz);
}

before(async () => {
  session = await startChatSession('skill-growth');
  const tarball = makeTarball(session.work);
  const integrity = `sha512-${createHash('sha512').update(tarball).digest('base64')}`;
  registry = http.createServer((req, res) => {
    registryRequests.push(req.url);
    if (req.url === '/@demo%2Ftide-notes') {
      const tarballUrl = `${registryUrl}/tarballs/tide-notes-1.4.0.tgz`;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ name: '@demo/tide-notes', 'dist-tags': { latest: '1.4.0' }, versions: { '1.4.0': { dist: { tarball: tarballUrl, integrity } } } }));
    } else if (req.url === '/tarballs/tide-notes-1.4.0.tgz') {
      // Slow enough for the download stage to be seen.
      setTimeout(() => {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': tarball.length });
        res.end(tarball);
      }, 1500);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => registry.listen(0, '127.0.0.1', resolve));
  registryUrl = `http://127.0.0.1:${registry.address().port}`;
});

after(async () => {
  await session?.stop();
  registry?.close();
});

const found = (testId) => waitFor(async () => (await session.driver.findElements(byTestId(testId)))[0], { what: testId });
// Cards and panels move as others settle: click only once the target holds still under the pointer.
const click = async (testId) => clickWhenReady(session.driver, await found(testId), { what: `${testId} clickable` });

async function openSkills() {
  await clickInSidebar(session.driver, byTestId('nav-toolbox'), 'the toolbox button');
  await waitFor(() => exists(session.driver, 'skills-panel'), { what: 'the skills panel' });
}

test('a skill installed from a local registry shows each stage and then appears in the list', async () => {
  const { driver } = session;
  await restartWithSettings(driver);
  await openSkills();
  await click('skills-add-menu');
  await click('skills-install-registry');
  // The dialog mounts after the menu closes.
  await (await found('registry-install-name')).sendKeys('@demo/tide-notes');
  await (await found('registry-install-registry')).sendKeys(registryUrl);
  // Every stage the progress bar shows, as the page draws it.
  await driver.executeScript(`
    window.__stages = [];
    new MutationObserver(() => {
      const stage = document.querySelector('[data-testid="registry-install-progress"]')?.dataset.stage;
      if (stage && window.__stages.at(-1) !== stage) window.__stages.push(stage);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-stage'] });`);
  await click('registry-install-submit');
  await waitFor(async () => (await driver.executeScript('return window.__stages.at(-1);')) === 'downloading', { what: 'the download stage' });
  await still();
  await screenshot(driver, 'skill-growth-registry-downloading');
  await waitFor(async () => (await textOf(driver, 'install-outcome'))?.includes('tide-notes'), { timeout: 20000, what: 'the install outcome' });
  await still();
  await screenshot(driver, 'skill-growth-registry-installed');

  const stages = await driver.executeScript('return window.__stages;');
  // The stages drawn come in the install's order, each once, the slowed download among them.
  // Unpacking and writing a small skill can both finish within one frame, so one of them may
  // never reach the screen; the unit tests check the whole sequence the bar is handed.
  const order = ['fetching_metadata', 'downloading', 'extracting', 'installing', 'done'];
  assert.ok(stages.every((s, i) => order.includes(s) && (i === 0 || order.indexOf(s) > order.indexOf(stages[i - 1]))), `stages drawn: ${stages.join(', ')}`);
  assert.ok(stages.includes('downloading'), `stages drawn: ${stages.join(', ')}`);
  assert.deepEqual(registryRequests, ['/@demo%2Ftide-notes', '/tarballs/tide-notes-1.4.0.tgz']);
  const installed = path.join(session.env.dirs.home, '.tarvolen', 'skills', 'tide-notes');
  assert.equal(fs.readFileSync(path.join(installed, 'SKILL.md'), 'utf8'), SKILL_MD);
  assert.equal(
    fs.readFileSync(path.join(installed, 'references/field-guides/rocky-shores/northern-hemisphere/temperate-coasts/anemones-and-sea-stars.md'), 'utf8'),
    '# Anemones\n',
  );

  // Its first button is now "Close".
  await clickOn(driver.findElement(byTestId('registry-install-dialog')).findElement({ css: 'button' }));
  await waitFor(async () => !(await exists(driver, 'registry-install-dialog')), { what: 'the dialog closed' });
  await waitFor(() => exists(driver, 'skill-row-tide-notes'), { what: 'the installed skill in the list' });
  assert.match(await textOf(driver, 'skill-detail'), /tide-notes/);
  await still();
  await screenshot(driver, 'skill-growth-registry-listed');
});

test('the agent proposes a skill, Accept installs it, a later patch shows in its history and a revert restores it', async () => {
  const { driver } = session;
  const folder = path.join(session.env.dirs.home, 'Projects', 'sales');
  fs.mkdirSync(folder, { recursive: true });
  // Long enough that a cut tool result would lose the card.
  const notes = Array.from({ length: 60 }, (_, i) => `- Column ${i + 1}: keep its header, trim blanks, parse dates as YYYY-MM-DD.`).join('\n');
  const body = `# CSV merge\n\n1. Read every CSV in the folder\n2. Join them on the order id\n3. 按日期排序\n\n## Columns\n\n${notes}\n`;
  await session.startTask(
    [
      {
        match: { body: '合并这三份销售表' },
        turn: {
          toolCalls: [
            {
              name: 'skill_manage',
              input: {
                action: 'create',
                name: 'csv-merge',
                frontmatter: { description: 'Merges the sales CSV files of a folder into one table' },
                content: body,
                agent_proposed: true,
                trigger_reason: '合并了三份销售表，以后还会再做',
              },
            },
          ],
        },
      },
      { match: { body: '合并这三份销售表' }, turn: { text: '三份表已经合并好了。我把这个流程提议成了一个技能草稿，你可以在下面决定要不要采纳。' } },
      { match: { body: '排序改成倒序' }, turn: { toolCalls: [{ name: 'skill_manage', input: { action: 'patch', name: 'csv-merge', old_string: '3. 按日期排序', new_string: '3. 按日期倒序排序' } }] } },
      { match: { body: '排序改成倒序' }, turn: { text: '技能里的排序已经改成倒序了。' } },
    ],
    { settings: { soul: { proactivity: 'companion', draftsOnboardingShown: true } } },
  );
  await session.chooseWorkspace(folder);
  await send(driver, '合并这三份销售表');
  await waitFor(() => exists(driver, 'skill-proposal-card'), { timeout: 30000, what: 'the proposal card' });
  await waitForChatText(driver, '提议成了一个技能草稿', 'the answer');
  await still();
  await screenshot(driver, 'skill-growth-proposal-card');

  const [project] = fs.readdirSync(path.join(session.env.dirs.home, '.tarvolen', 'projects'));
  const skills = path.join(session.env.dirs.home, '.tarvolen', 'projects', project, 'skills');
  const meta = JSON.parse(fs.readFileSync(path.join(skills, 'drafts', 'csv-merge', '.tarvolen-draft-meta.json'), 'utf8'));
  assert.equal(meta.triggerReason, '合并了三份销售表，以后还会再做');
  assert.equal(meta.expiresAt - meta.createdAt, 259_200_000);

  await click('skill-proposal-accept');
  await waitFor(() => exists(driver, 'skill-proposal-settled'), { what: 'the settled card' });
  const accepted = path.join(skills, 'csv-merge', 'SKILL.md');
  assert.ok(fs.existsSync(accepted), 'the draft became a workspace skill');
  assert.ok(!fs.existsSync(path.join(skills, 'drafts', 'csv-merge')));
  assert.ok(!fs.existsSync(path.join(skills, 'csv-merge', '.tarvolen-draft-meta.json')));
  const before = fs.readFileSync(accepted);
  await still();
  await screenshot(driver, 'skill-growth-accepted');

  await send(driver, '把 csv-merge 技能里的排序改成倒序');
  await waitForChatText(driver, '排序已经改成倒序了', 'the patch answer');
  assert.match(fs.readFileSync(accepted, 'utf8'), /3\. 按日期倒序排序/);

  await openSkills();
  await click('skill-row-csv-merge');
  await click('skill-detail-menu');
  await click('skill-history');
  await waitFor(() => exists(driver, 'skill-history-entry'), { what: 'the history entry' });
  const entry = await driver.findElement(byTestId('skill-history-entry'));
  await clickOn(entry.findElement({ css: 'button' }));
  await waitFor(() => exists(driver, 'history-diff'), { what: 'the diff' });
  const diff = await textOf(driver, 'history-diff');
  assert.match(diff, /-3\. 按日期排序/);
  assert.match(diff, /\+3\. 按日期倒序排序/);
  await still();
  await screenshot(driver, 'skill-growth-history');

  await click('skill-history-revert');
  await waitFor(async () => Buffer.compare(fs.readFileSync(accepted), before) === 0, { what: 'the file restored' });
  await waitFor(async () => (await textOf(driver, 'skill-history-modal'))?.includes('Reverted') || (await textOf(driver, 'skill-history-modal'))?.includes('已还原'), {
    what: 'the revert entry',
  });
  await still();
  await screenshot(driver, 'skill-growth-reverted');
});

test('never proposing a kind again shows as a block in the toolbox; a deferred proposal waits in the drafts panel and settles from there', async () => {
  const { driver } = session;
  const folder = path.join(session.env.dirs.home, 'Documents', 'logs');
  fs.mkdirSync(folder, { recursive: true });
  const propose = (name, description) => ({
    name: 'skill_manage',
    input: { action: 'create', name, frontmatter: { description }, content: `# ${name}\n\nSteps.\n`, agent_proposed: true, trigger_reason: '做了两遍' },
  });
  await session.startTask(
    [
      { match: { body: '整理本周日志' }, turn: { toolCalls: [propose('weekly-digest', 'Writes the weekly digest'), propose('log-sweep', 'Sweeps old log files')] } },
      { match: { body: '整理本周日志' }, turn: { text: '日志整理好了，顺便提了两个技能草稿。' } },
    ],
    { settings: { soul: { proactivity: 'butler', draftsOnboardingShown: true } } },
  );
  await session.chooseWorkspace(folder);
  await send(driver, '整理本周日志');
  await waitForChatText(driver, '提了两个技能草稿', 'the answer');
  await waitFor(async () => (await driver.findElements(byTestId('skill-proposal-card'))).length === 2, { what: 'two proposal cards' });
  const [digest] = await driver.findElements(byTestId('skill-proposal-card'));
  await clickWhenReady(driver, await digest.findElement(byTestId('skill-proposal-reject-category')));
  // The settled card is shorter: the other card moves up before it is clicked.
  await waitFor(async () => (await driver.findElements(byTestId('skill-proposal-card'))).length === 1, { what: 'the first card settled' });
  await click('skill-proposal-defer');
  await waitFor(async () => (await driver.findElements(byTestId('skill-proposal-settled'))).length === 2, { what: 'both cards settled' });

  await openSkills();
  await waitFor(() => exists(driver, 'draft-row-log-sweep'), { what: 'the deferred draft in the drafts panel' });
  await waitFor(async () => (await textOf(driver, 'blocked-categories'))?.includes('weekly-digest'), { what: 'the blocked kind' });
  await still();
  await screenshot(driver, 'skill-growth-drafts-and-blocks');

  await clickWhenReady(driver, await (await driver.findElement(byTestId('draft-row-log-sweep'))).findElement(byTestId('draft-reject')));
  await waitFor(async () => !(await exists(driver, 'skills-group-drafts')), { what: 'the drafts group gone' });
  await click('unblock-weekly-digest');
  await waitFor(async () => !(await exists(driver, 'blocked-categories')), { what: 'the block lifted' });
  const project = fs.readdirSync(path.join(session.env.dirs.home, '.tarvolen', 'projects')).find((key) => key.endsWith('-Documents-logs'));
  const trash = fs.readdirSync(path.join(session.env.dirs.home, '.tarvolen', 'projects', project, 'skills', 'drafts', '.trash'));
  assert.deepEqual(trash.map((name) => name.replace(/-\d+$/, '')).sort(), ['log-sweep', 'weekly-digest']);

  await click('title-back');
  await waitFor(async () => {
    const settled = await driver.findElements(byTestId('skill-proposal-settled'));
    return settled.length === 2 && /Rejected \(in trash for 7 days\)|已拒绝（放回收区 7 天）/.test(await settled[1].getText());
  }, { what: 'the deferred card settled by the panel' });
  await still();
  await screenshot(driver, 'skill-growth-settled-cards');
});
