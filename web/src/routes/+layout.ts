// A client-side app: no server rendering, every path is served the same shell.
export const ssr = false;
export const prerender = false;
