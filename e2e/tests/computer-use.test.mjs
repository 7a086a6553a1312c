// The agent operating the screen in the real application: a scripted model asks for a
// screenshot, clicks a real X program's button at coordinates read off that screenshot, types
// into an xterm (plain keys, then Chinese through the clipboard), is refused by a terminal in
// front, and is stopped with Ctrl+. while the screen border shows. Before it, computer use is
// switched off, so the first call asks the user. Full-screen pictures go to artifacts/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startFakeModelServer } from '../fake-model/server.mjs';
import { desktopOn } from '../lib/desktop.mjs';
import { ARTIFACTS_DIR, byTestId, invoke, screenshot, startEnvironment, waitFor, waitForAppRoot, clickWhenReady, clickOn } from '../lib/harness.mjs';
import { exists, newTask, restartWithSettings, send, still, toolResults, userTexts, waitForChatText, withBackground, clickInSidebar } from '../lib/chat.mjs';

const SCALE = 1.5; // the harness's 1920-pixel screen in 1280-pixel screenshots
const TASK = '截图看看屏幕，然后点 Yes，再在记事本里写两行字';

let envr;
let desk;
let driver;
let fake;

before(async () => {
  fake = await startFakeModelServer();
  envr = await startEnvironment('computer-use');
  desk = desktopOn(envr);
  await desk.start();
  driver = await envr.newSession();
  await driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
  await waitForAppRoot(driver);
});

after(async () => {
  desk?.stop();
  await envr?.close();
  await fake?.close();
});

async function call(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  if ('err' in answer) throw new Error(`${cmd}: ${answer.err}`);
  return answer.ok;
}

/** The whole X screen as a person sees it, into artifacts/. */
function saveScreen(name) {
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
  desk.run('import', '-window', 'root', path.join(ARTIFACTS_DIR, `${name}.png`));
}

/** A point of the screen in the pixels of a 1280-wide screenshot. */
const inShot = (x, y) => ({ x: Math.round(x / SCALE), y: Math.round(y / SCALE) });

/** The middle of a window as xwininfo gives it. */
const middle = (w) => ({ x: w.x + Math.round(w.width / 2), y: w.y + Math.round(w.height / 2) });

test('a scripted run sees the screen, clicks a real button, types into an xterm, is refused by a terminal and stops on Ctrl+.', async () => {
  const { program, findWindow, windowInfo, xmessageButtons } = desk;
  const home = envr.dirs.home;
  fs.mkdirSync(path.join(home, 'Desktop'), { recursive: true });
  const notes = path.join(envr.dirs.root, 'notes.txt');
  const shellInput = path.join(envr.dirs.root, 'shell.txt');
  const utf8 = { LC_ALL: 'C.UTF-8' };

  // The programs, started so that the last one holds the focus when our window goes: a real
  // terminal (refused), an xterm dressed as a note editor (its class is not a terminal's) that
  // pastes the clipboard on Ctrl+V, and a question with Yes and No.
  const shellProgram = program('xterm', ['-T', 'cu-shell', '-u8', '-geometry', '60x8+1300+120', '-e', 'sh', '-c', `cat > '${shellInput}'`], null, utf8);
  const shell = windowInfo(await findWindow('^cu-shell$'));
  program('xterm', [
    '-class', 'Notepad', '-T', 'cu-notes', '-u8', '-geometry', '70x12+640+520',
    '-xrm', '*VT100.translations: #override Ctrl<Key>V: insert-selection(CLIPBOARD)',
    '-e', 'sh', '-c', `cat > '${notes}'`,
  ], null, utf8);
  const notepad = windowInfo(await findWindow('^cu-notes$'));
  const question = program('xmessage', ['-name', 'cu-question', '-geometry', '+60+160', '-buttons', 'Yes:3,No:4', 'Shall we?']);
  const answered = new Promise((resolve) => question.on('exit', resolve));
  const [yes] = xmessageButtons(await findWindow('^cu-question$'));
  assert.ok(yes && yes.width < 80, JSON.stringify(yes));

  // Our window in front, as when the user has just typed the task.
  const mainId = await call('get_tarvolen_window_id');
  desk.run('xdotool', 'windowactivate', '--sync', String(mainId));
  await waitFor(async () => (await call('get_active_window')).app_name === 'Tarvolen AI', { what: 'our window in front' });

  const yesAt = inShot(yes.x + yes.width / 2, yes.y + yes.height / 2);
  const notesAt = inShot(middle(notepad).x, middle(notepad).y);
  const shellAt = inShot(middle(shell).x, middle(shell).y);
  const computer = (input) => ({ name: 'computer', input });
  const replies = [
    { turn: { toolCalls: [computer({ action: 'screenshot' })] } },
    { turn: { toolCalls: [computer({ action: 'click', ...yesAt })] } },
    {
      turn: {
        toolCalls: [
          computer({ action: 'click', ...notesAt }),
          computer({ action: 'type', text: 'hello from tarvolen\n' }),
          computer({ action: 'type', text: '你好，世界\n' }),
        ],
      },
    },
    { turn: { toolCalls: [computer({ action: 'click', ...shellAt })] } },
    { turn: { toolCalls: [computer({ action: 'type', text: 'echo typed into a shell\n' })] } },
    { turn: { text: ['正在核对结果', '，马上告诉你……', '（不会到达）'] }, stallAfterFrames: 4 },
  ];
  // Computer use is off: the first call asks before anything on screen is touched.
  await restartWithSettings(driver, { model: { providerId: 'anthropic', baseUrl: fake.url }, apiKey: 'sk-test', settings: { computerUseEnabled: false } });
  fake.setScript({ replies: withBackground(replies) });
  await newTask(driver);
  await send(driver, TASK);

  await waitFor(() => exists(driver, 'command-confirm-dialog'), { timeout: 30000, what: 'the question to turn computer use on' });
  // The dialog fades in; its text is readable once it is shown.
  await waitFor(async () => /Computer Use|电脑操控/.test(await driver.findElement(byTestId('command-confirm-command')).getText()), {
    what: 'what the question asks',
  });
  await still();
  await screenshot(driver, 'computer-use-consent');
  await clickWhenReady(driver, byTestId('command-confirm-confirm'));

  // The run: the model's requests arrive one after another until the stalled last one.
  const ours = () => fake.requests.filter((r) => userTexts(r)[0] === TASK);
  await waitFor(() => ours().length >= 2, { timeout: 30000, what: 'the screenshot sent to the model' });
  assert.equal(await answered, 3, 'xmessage answered Yes to the click at the screenshot coordinates');
  await waitFor(() => ours().length === 6, { timeout: 60000, what: 'the model asked a sixth time' });

  // While the model thinks, the session is on: our window hidden, the border over the screen.
  const stopId = await call('get_overlay_window_id');
  assert.equal(typeof stopId, 'number', 'the stop button is shown');
  assert.equal(windowInfo(mainId).viewable, false, 'our window is hidden');
  saveScreen('computer-use-running');

  // What the model was told, call by call.
  const results = toolResults(ours()[5]);
  assert.deepEqual(results.map((r) => r.name), Array(7).fill('computer'));
  assert.match(results[0].text, /^Screenshot: 1280x720 \(scale: 1\.50x\)\nScreenshot saved to: .*\/Desktop\/screenshot-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.png\n/);
  const saved = results[0].text.match(/saved to: (.*)/)[1];
  assert.deepEqual([...fs.readFileSync(saved).subarray(1, 4)], [...Buffer.from('PNG')]);
  fs.copyFileSync(saved, path.join(ARTIFACTS_DIR, 'computer-use-model-screenshot.png'));
  const yesScreen = { x: Math.round(yesAt.x * SCALE), y: Math.round(yesAt.y * SCALE) };
  assert.match(results[1].text, new RegExp(`^Clicked left at \\(${yesScreen.x}, ${yesScreen.y}\\)\\nAuto-screenshot after action: 1280x720 \\(scale: 1\\.50x\\)`));
  assert.match(results[2].text, /^Clicked left at/);
  assert.doesNotMatch(results[2].text, /Auto-screenshot/, 'no picture between the calls of one batch');
  assert.equal(results[3].text, 'Typed 20 characters');
  assert.match(results[4].text, /^Typed \(via paste\): 你好，世界\n \(6 characters\)\nAuto-screenshot after action/);
  assert.match(results[5].text, /^Clicked left at/);
  assert.equal(
    results[6].text,
    'Error: 安全限制：不允许操控「XTerm」。该应用属于敏感类型（安全/终端/通讯），请使用其他方式完成操作。',
  );
  // The screenshots went to the model as pictures.
  const sent = JSON.stringify(ours()[5].body.messages);
  assert.equal((sent.match(/"type":"image"/g) ?? []).length, 4, 'the screenshot and three automatic ones');

  assert.equal(fs.readFileSync(notes, 'utf8'), 'hello from tarvolen\n你好，世界\n');
  assert.equal(fs.readFileSync(shellInput, 'utf8'), '', 'nothing typed into the terminal');

  // Ctrl+. stops the run wherever the focus is: the window comes back and the border goes.
  desk.run('xdotool', 'key', 'ctrl+period');
  await waitFor(() => windowInfo(mainId).viewable, { what: 'our window shown again' });
  await waitForChatText(driver, '[已停止]', 'the stop mark');
  await waitFor(async () => (await call('get_overlay_window_id')) === null, { what: 'the border gone' });
  assert.equal(windowInfo(stopId).exists, false);
  assert.equal(await exists(driver, 'computer-use-bar'), false, 'no session after the stop');

  // The steps of the run show the automatic screenshots.
  const images = await driver.findElements({ css: '[data-testid="task-steps"] img' });
  if (images.length === 0) {
    for (const header of await driver.findElements(byTestId('task-steps-header'))) await clickOn(header);
  }
  // A run with a failed step opens on its first steps only: the rest are behind "Show more".
  for (const more of await driver.findElements(byTestId('task-steps-more'))) {
    if ((await more.getText()) === 'Show more') await clickOn(more);
  }
  const shown = await waitFor(async () => {
    const found = await driver.findElements({ css: '[data-testid="task-steps"] img' });
    return found.length >= 4 && found;
  }, { what: 'the screenshots in the steps' });
  await driver.executeScript('arguments[0].scrollIntoView({block: "center"});', shown[1]);
  await still();
  await screenshot(driver, 'computer-use-steps');
  saveScreen('computer-use-stopped');
  shellProgram.kill('SIGKILL');
});

test('while the agent works the screen the chat shows the strip, and the stop button on the screen stops the run', async () => {
  const TASK2 = '把鼠标移到左下角';
  await newTask(driver);
  fake.setScript({
    replies: withBackground([
      { turn: { toolCalls: [{ name: 'computer', input: { action: 'move', x: 10, y: 700 } }] } },
      { turn: { text: ['移好了，', '再确认一下……', '（不会到达）'] }, stallAfterFrames: 4 },
    ]),
  });
  await send(driver, TASK2);
  const ours = () => fake.requests.filter((r) => userTexts(r)[0] === TASK2);
  await waitFor(() => ours().length === 2, { timeout: 30000, what: 'the model asked again after the move' });
  assert.match(toolResults(ours()[1])[0].text, /^Moved mouse to \(15, 1050\)$/);

  // The user brings the window back while the session runs: the strip counts the step.
  await call('window_show');
  await waitFor(async () => (await driver.findElement(byTestId('computer-use-bar')).getText()).includes('Step 1'), {
    what: 'the strip with its step',
  });
  assert.match(await driver.findElement(byTestId('computer-use-bar')).getText(), /^Operating your computer · Step 1\s*Stop$/);
  await still();
  await screenshot(driver, 'computer-use-status-bar');

  // A click on the stop button over the screen ends the run.
  const stop = desk.windowInfo(await call('get_overlay_window_id'));
  desk.run('xdotool', 'mousemove', String(stop.x + stop.width / 2), String(stop.y + stop.height / 2), 'click', '1');
  await waitForChatText(driver, '[已停止]', 'the stop mark');
  await waitFor(async () => (await call('get_overlay_window_id')) === null, { what: 'the border gone' });
  await waitFor(async () => !(await exists(driver, 'computer-use-bar')), { what: 'the strip gone' });
});

test('the two switches of the preferences turn on against the real display, and sensing records the front application', async () => {
  await clickInSidebar(driver, byTestId('settings-button'), 'the settings button');
  await clickWhenReady(driver, byTestId('settings-tab-general'), { what: 'the preferences tab' });
  const toggle = async (id) => clickWhenReady(driver, byTestId(id));
  const checked = async (id) => (await driver.findElement(byTestId(id)).getAttribute('aria-checked')) === 'true';

  // Off at once; on only after the capture probe answered.
  if (await checked('computer-use-switch')) {
    await toggle('computer-use-switch');
    await waitFor(async () => !(await checked('computer-use-switch')), { what: 'computer use off' });
  }
  await toggle('computer-use-switch');
  await waitFor(() => checked('computer-use-switch'), { what: 'computer use on again' });

  const log = path.join(envr.dirs.home, '.tarvolen', 'behavior-log.json');
  await toggle('behavior-sensor-switch');
  await waitFor(() => checked('behavior-sensor-switch'), { what: 'behaviour sensing on' });
  const samples = await waitFor(() => fs.existsSync(log) && JSON.parse(fs.readFileSync(log, 'utf8')), { what: 'the first sample' });
  assert.equal(samples.length, 1);
  assert.equal(typeof samples[0].appName, 'string');
  assert.ok(samples[0].appName.length > 0);
  assert.equal(samples[0].hour, new Date(samples[0].timestamp).getHours());
  await still();
  await screenshot(driver, 'computer-use-preferences');
  await toggle('behavior-sensor-switch');
});
