// The two browser engines the bank's customers use, behind one small page
// interface, so that a flow is written once and runs in both: Blink (Debian's
// chromium, driven by playwright-core over its pipe) and Gecko (Debian's
// firefox-esr, driven by puppeteer-core over WebDriver BiDi). Neither library
// downloads a browser; both run the system's own.
//
//   const browser = await launch('firefox', { profile, home, headless, env, runAs });
//   const ctx = await browser.newContext();  const page = await ctx.newPage();
//   await page.goto(url); await page.fill('#pin', '123456'); await page.click('#signin');
//
// A browser may run as another user of the machine (runAs: { uid, gid }),
// through a small setpriv wrapper in place of the browser's program.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ENGINES = ['chromium', 'firefox'];
// Chromium's flags for a closed network; the sandbox flag only as root,
// where Chromium will not start without it (Playwright itself adds it too).
const CHROMIUM_ARGS = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
];
// Firefox's own preferences for a closed network: no update, telemetry or
// first-run pages (puppeteer sets most of these; these are the ones it
// leaves to the caller).
const FIREFOX_PREFS = {
  'app.update.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
};

function onPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

/** The engine's program: CHROMIUM / FIREFOX from the environment, else Debian's on PATH. */
function findBrowser(engine) {
  if (engine === 'chromium') {
    const found = process.env.CHROMIUM || onPath(['chromium', 'chromium-browser']);
    if (!found) throw new Error('no chromium on PATH; install Debian package "chromium" or set CHROMIUM');
    return found;
  }
  const found = process.env.FIREFOX || onPath(['firefox-esr', 'firefox']);
  if (!found) throw new Error('no firefox-esr on PATH; install Debian package "firefox-esr" or set FIREFOX');
  return found;
}

/** The engines to run (ZK_BROWSERS="chromium,firefox", default both). */
function enginesToRun() {
  const wanted = (process.env.ZK_BROWSERS || ENGINES.join(',')).split(',').map((s) => s.trim()).filter(Boolean);
  for (const e of wanted) if (!ENGINES.includes(e)) throw new Error(`unknown engine ${e} in ZK_BROWSERS`);
  return wanted;
}

/** A program that runs the browser as uid/gid (with that user's groups). */
function runAsWrapper(engine, runAs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zk-as-'));
  const file = path.join(dir, engine);
  fs.writeFileSync(file, `#!/bin/sh\nexec setpriv --reuid=${runAs.uid} --regid=${runAs.gid} --init-groups -- ${findBrowser(engine)} "$@"\n`,
    { mode: 0o700 });
  return { file, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

/** Is this navigation error a refused certificate (and not, say, a closed port)? */
function isCertificateError(engine, message) {
  return engine === 'chromium'
    ? /ERR_CERT_|ERR_SSL_|ERR_BAD_SSL/.test(message)
    : /SEC_ERROR_|MOZILLA_PKIX_ERROR_|SSL_ERROR_|nssBadCert|NS_ERROR_GENERATE_FAILURE\(NS_ERROR_MODULE_SECURITY/.test(message);
}

// Firefox reports a request that found no server (the page client trying
// the agent's ports in turn) as a script error of the page; Chromium as a
// network message. Neither is a fault of the page's script.
const FIREFOX_NETWORK_REPORT = /^(Error: )?Cross-Origin Request Blocked: .*\(Reason: CORS request did not succeed\)/;

/** One page; the same calls in both engines. errors: the page's uncaught script errors. */
class Page {
  constructor(engine, raw) {
    this.engine = engine;
    this.raw = raw;
    this.errors = [];
    raw.on('pageerror', (e) => {
      const text = String(e);
      if (engine === 'firefox' && FIREFOX_NETWORK_REPORT.test(text)) return;
      this.errors.push(text);
    });
  }

  get pw() { return this.engine === 'chromium'; }

  async goto(url) {
    await this.raw.goto(url, { waitUntil: 'load', timeout: 30000 });
  }

  /** The navigation's error text, or null when the page loaded. */
  async gotoError(url) {
    try {
      await this.goto(url);
      return null;
    } catch (e) {
      return String(e.message || e);
    }
  }

  /** The page's address now. */
  url() { return this.raw.url(); }

  click(selector) { return this.raw.click(selector); }

  async fill(selector, text) {
    if (this.pw) return this.raw.fill(selector, text);
    return this.raw.locator(selector).fill(text);
  }

  async select(selector, value) {
    if (this.pw) return this.raw.selectOption(selector, value);
    return this.raw.select(selector, value);
  }

  async setChecked(selector, on) {
    if (this.pw) return this.raw.setChecked(selector, on);
    if ((await this.raw.$eval(selector, (e) => e.checked)) !== on) await this.raw.click(selector);
    return undefined;
  }

  async waitFor(selector, timeout = 30000) {
    await this.raw.waitForSelector(selector, { timeout });
  }

  /** Waits until fn(arg) is true in the page. */
  async waitUntil(fn, arg = null, timeout = 30000) {
    if (this.pw) await this.raw.waitForFunction(fn, arg, { timeout });
    else await this.raw.waitForFunction(fn, { timeout }, arg);
  }

  evaluate(fn, arg = null) { return this.raw.evaluate(fn, arg); }

  text(selector) { return this.raw.$eval(selector, (e) => e.textContent); }

  attr(selector, name) { return this.raw.$eval(selector, (e, n) => e.getAttribute(n), name); }

  /** fn over every element that matches selector. */
  all(selector, fn) { return this.raw.$$eval(selector, fn); }

  /** True when the element is absent or not rendered. */
  hidden(selector) {
    return this.raw.evaluate((s) => {
      const e = document.querySelector(s);
      return !e || !e.checkVisibility();
    }, selector);
  }

  screenshot(file) { return this.raw.screenshot({ path: file, fullPage: true }); }

  wait(ms) { return new Promise((r) => setTimeout(r, ms)); }
}

/** A fresh browsing session (cookies and storage of its own). */
class Context {
  constructor(engine, raw, onClose) {
    this.engine = engine;
    this.raw = raw;
    this.onClose = onClose;
  }

  async newPage() { return new Page(this.engine, await this.raw.newPage()); }

  async close() {
    await this.onClose();
  }
}

class Browser {
  constructor(engine, impl) {
    this.engine = engine;
    this.pid = impl.pid;
    this.newContext = impl.newContext;
    let closing = null;
    /** Closes the browser (once; later calls wait for the same close). */
    this.close = () => { closing ??= impl.close(); return closing; };
  }
}

/**
 * Starts one engine.
 *   profile   the profile folder (Chromium's user-data dir, Firefox's profile); a
 *             fresh temporary one when absent (Chromium only: Firefox's must hold the CA)
 *   home      HOME of the browser (Chromium's shared NSS store is HOME/.pki/nssdb)
 *   headless  default true; windowed needs DISPLAY in env
 *   env       more environment
 *   runAs     { uid, gid }: run as that user
 */
async function launch(engine, { profile = null, home = process.env.HOME, headless = true, env = {}, runAs = null } = {}) {
  const wrapper = runAs ? runAsWrapper(engine, runAs) : null;
  const executablePath = wrapper ? wrapper.file : findBrowser(engine);
  // A browser run as another user gets that user's session environment
  // alone, not the test runner's (its XDG folders, say, are not theirs).
  const environment = runAs ? { HOME: home, ...env } : { ...process.env, HOME: home, ...env };
  try {
    if (engine === 'chromium') {
      const { chromium } = require('playwright-core');
      const options = { executablePath, headless, args: CHROMIUM_ARGS, env: environment, timeout: 30000 };
      if (profile) {
        // The customer's own profile: one persistent session, its cookies
        // emptied between uses. The first tab stays open: a windowed
        // Chromium whose last tab closes ends.
        const persistent = await chromium.launchPersistentContext(profile, options);
        return new Browser(engine, {
          pid: persistent.browser()?.process?.()?.pid,
          async newContext() {
            const opened = [];
            const ctx = new Context(engine, persistent, async () => {
              for (const p of opened) await p.close();
              await persistent.clearCookies();
            });
            ctx.newPage = async () => {
              const raw = await persistent.newPage();
              opened.push(raw);
              return new Page(engine, raw);
            };
            return ctx;
          },
          async close() {
            await persistent.close();
            wrapper?.remove();
          },
        });
      }
      const browser = await chromium.launch(options);
      return new Browser(engine, {
        /** options: playwright's context options (e.g. userAgent). */
        async newContext(options = {}) {
          const ctx = await browser.newContext(options);
          return new Context(engine, ctx, () => ctx.close());
        },
        async close() {
          await browser.close();
          wrapper?.remove();
        },
      });
    }
    if (!profile) throw new Error('a Firefox launch needs its profile folder (the NSS store is per profile)');
    const puppeteer = require('puppeteer-core');
    const browser = await puppeteer.launch({
      browser: 'firefox', executablePath, headless, userDataDir: profile, env: environment,
      extraPrefsFirefox: FIREFOX_PREFS, timeout: 30000, protocolTimeout: 120000,
    });
    return new Browser(engine, {
      pid: browser.process()?.pid,
      async newContext() {
        const ctx = await browser.createBrowserContext();
        return new Context(engine, ctx, () => ctx.close());
      },
      async close() {
        await browser.close();
        wrapper?.remove();
      },
    });
  } catch (e) {
    wrapper?.remove();
    throw e;
  }
}

module.exports = { ENGINES, CHROMIUM_ARGS, findBrowser, enginesToRun, isCertificateError, launch };
