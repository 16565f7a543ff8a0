import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig, type ProxyOptions } from 'vite';

// `npm run dev` serves the pages with hot reload and passes the API and the socket to a running app
// (VEXO_DEV_TARGET, by default the app's usual port).
const target = process.env.VEXO_DEV_TARGET ?? 'http://127.0.0.1:27895';
// The app accepts only its own origin, so the proxied requests carry the app's.
const sameOrigin: ProxyOptions = {
  target,
  changeOrigin: true,
  configure(proxy) {
    proxy.on('proxyReq', (request) => request.setHeader('origin', target));
    proxy.on('proxyReqWs', (request) => request.setHeader('origin', target));
  }
};
const proxy: Record<string, ProxyOptions> = { '/api': sameOrigin, '/ws': { ...sameOrigin, ws: true } };

// ES2020: the desktop's WebKitGTK 4.1 web view runs the same files as Chromium.
export default defineConfig({
  plugins: [sveltekit()],
  build: { target: 'es2020', reportCompressedSize: false },
  esbuild: { target: 'es2020' },
  server: { proxy },
  preview: { proxy }
});
