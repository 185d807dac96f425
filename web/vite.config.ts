import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The build is embedded into the kelvra binary; `npm run dev` proxies the API
// to a running server.
export default defineConfig({
  plugins: [preact()],
  build: { outDir: 'dist', emptyOutDir: true, assetsDir: 'assets', sourcemap: false },
  server: {
    proxy: {
      // The server answers only its own origin: the proxy presents it.
      '/api': { target: 'http://127.0.0.1:7717', ws: true, headers: { origin: 'http://127.0.0.1:7717' } },
    },
  },
});
