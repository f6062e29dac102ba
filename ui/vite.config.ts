import { defineConfig } from 'vitest/config'
import tailwindcss from '@tailwindcss/vite'

// One page document, one script module, one stylesheet and the hashed images under assets/.
// The page is served from the shell's own origin, so asset addresses are absolute ("/assets/…").
export default defineConfig({
  base: '/',
  plugins: [tailwindcss()],
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Images are always separate files: the content-security policy allows data: images, but the
    // shell's asset set expects the three logos as files of their own.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        // The one stylesheet is named after the page, like the script: assets/index-<hash>.css.
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The build machine is shared; a drawn component may take seconds under load.
    testTimeout: 20_000,
    setupFiles: ['src/test-setup.ts'],
  },
})
