import { defineConfig } from 'vite';

// The practice service's site root is fixed at build time; problem URLs are
// built from it.
function siteRoot() {
  const root = (process.env.TALLOWICK_SITE_ROOT || 'https://leetcode.com').replace(/\/+$/, '');
  if (!/^https?:\/\/[^/?#\s]+(\/[^?#\s]*)?$/.test(root)) {
    throw new Error(`TALLOWICK_SITE_ROOT is not an http(s) address: ${root}`);
  }
  return root;
}

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  define: { __SITE_ROOT__: JSON.stringify(siteRoot()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ['test/unit/**/*.test.js'],
    environment: 'node',
  },
});
