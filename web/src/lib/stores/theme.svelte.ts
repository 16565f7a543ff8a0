// The theme override: "system" follows the system's choice; "light" and "dark" force one. Kept locally so it
// applies before the account's preferences load, and saved to them by the settings page.
export type Theme = 'system' | 'light' | 'dark';
const KEY = 'vexo_theme';

export function currentTheme(): Theme {
  const value = localStorage.getItem(KEY);
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function applyTheme(theme: Theme = currentTheme()): void {
  if (theme === 'system') {
    document.documentElement.removeAttribute('data-theme');
    localStorage.removeItem(KEY);
  } else {
    document.documentElement.setAttribute('data-theme', theme);
    localStorage.setItem(KEY, theme);
  }
}
