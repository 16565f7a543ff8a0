import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { createHash } from 'node:crypto';

// The build writes outside the source tree when VEXO_WEB_OUT names a folder (CMake passes one in its build
// tree). The intermediate files stay below this folder, where node finds the packages, one folder per output
// so that two build trees never share them.
const out = process.env.VEXO_WEB_OUT ?? 'build';
const kitDir = process.env.VEXO_WEB_OUT
  ? '.svelte-kit/' + createHash('sha256').update(out).digest('hex').slice(0, 12)
  : '.svelte-kit/default';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: out, assets: out, fallback: '200.html', strict: false }),
    outDir: kitDir,
    version: { name: process.env.VEXO_WEB_VERSION ?? 'dev' }
  }
};
