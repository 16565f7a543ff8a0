// Reading the cloud's catalogue answers. Apart from the typed lists, their shapes are the cloud's own, so every
// reader here accepts what it can use and skips the rest; every text stays plain text until a component shows
// it (descriptions only through the sanitising Markdown component).

export interface Product {
  id: string;
  name: string;
  slug: string;
  description: string;
  type: string;
  category: string;
  version: string;
  author: string;
  rating: number | null;
  installed: boolean;
}

export type Fields = { [key: string]: unknown };

// Whether a store or install-code answer says that no cloud account is linked ("not connected …", or no bot
// id yet), which the page turns into one notice with the way to link one.
export function needsCloudAccount(message: string): boolean {
  return /\bnot connected\b|\bno bot_id configured\b/i.test(message);
}

export function isRecord(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

// The first text among the keys.
export function firstText(record: Fields, keys: string[]): string {
  for (const key of keys) {
    const found = text(record[key]);
    if (found) return found;
  }
  return '';
}

// The list an answer carries: the answer itself when it is an array, else its first array member among keys.
export function listIn(answer: unknown, keys: string[]): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (!isRecord(answer)) return [];
  for (const key of keys) {
    const value = answer[key];
    if (Array.isArray(value)) return value;
  }
  return [];
}

const PRODUCT_LISTS = ['skills', 'products', 'apps', 'workflows', 'items', 'featured', 'similar', 'results'];

export function toProduct(value: unknown, fallbackType = ''): Product | null {
  if (!isRecord(value)) return null;
  const id = text(value.id);
  if (!id) return null;
  const author = isRecord(value.author) ? text(value.author.name) : text(value.author);
  const rating = typeof value.rating === 'number' && Number.isFinite(value.rating) ? value.rating : null;
  return {
    id,
    name: text(value.name) || id,
    slug: text(value.slug),
    description: text(value.description),
    type: text(value.type) || fallbackType,
    category: text(value.category),
    version: text(value.version),
    author,
    rating,
    installed: value.installed === true || value.isInstalled === true
  };
}

export function productsIn(answer: unknown, fallbackType = ''): Product[] {
  const out: Product[] = [];
  for (const item of listIn(answer, PRODUCT_LISTS)) {
    const product = toProduct(item, fallbackType);
    if (product) out.push(product);
  }
  return out;
}

export interface Category {
  id: string;
  name: string;
}

export function categoriesIn(answer: unknown): Category[] {
  const out: Category[] = [];
  for (const item of listIn(answer, ['categories', 'items'])) {
    if (typeof item === 'string' && item) out.push({ id: item, name: item });
    else if (isRecord(item)) {
      const id = firstText(item, ['slug', 'id', 'name']);
      if (id) out.push({ id, name: firstText(item, ['name', 'label', 'slug', 'id']) });
    }
  }
  return out;
}

// Only web addresses are shown as images or links: anything else (javascript:, data:, file:) is dropped.
export function webAddress(value: unknown): string | null {
  const raw = text(value).trim();
  if (!raw) return null;
  try {
    const url = new URL(raw);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

export interface Picture {
  url: string;
  caption: string;
  video: boolean;
}

export function picturesIn(answer: unknown): Picture[] {
  const out: Picture[] = [];
  for (const item of listIn(answer, ['media', 'screenshots', 'items', 'images'])) {
    const record: Fields = isRecord(item) ? item : { url: item };
    const url = webAddress(record.url ?? record.src ?? record.imageUrl ?? record.thumbnailUrl);
    if (!url) continue;
    const kind = firstText(record, ['type', 'kind', 'mediaType']).toLowerCase();
    out.push({ url, caption: firstText(record, ['caption', 'title', 'alt', 'description']), video: kind.includes('video') });
  }
  return out;
}

export interface Review {
  id: string;
  userName: string;
  rating: number;
  title: string;
  body: string;
  createdAt: string;
}

export interface ReviewPage {
  reviews: Review[];
  totalCount: number;
  average: number;
}

export function reviewsIn(answer: unknown): ReviewPage {
  const reviews: Review[] = [];
  for (const item of listIn(answer, ['reviews'])) {
    if (!isRecord(item)) continue;
    reviews.push({
      id: text(item.id),
      userName: text(item.userName),
      rating: typeof item.rating === 'number' ? item.rating : 0,
      title: text(item.title),
      body: text(item.body),
      createdAt: text(item.createdAt)
    });
  }
  const record: Fields = isRecord(answer) ? answer : {};
  return {
    reviews,
    totalCount: typeof record.totalCount === 'number' ? record.totalCount : reviews.length,
    average: typeof record.average === 'number' ? record.average : 0
  };
}

export interface FeedbackEntry {
  id: string;
  kind: string;
  message: string;
}

export function feedbackIn(answer: unknown): FeedbackEntry[] {
  const out: FeedbackEntry[] = [];
  for (const item of listIn(answer, ['feedback', 'items', 'entries'])) {
    if (!isRecord(item)) continue;
    const message = firstText(item, ['message', 'body', 'text']);
    if (message) out.push({ id: text(item.id), kind: firstText(item, ['kind', 'type', 'category']), message });
  }
  return out;
}

// A product is a skill when the cloud says so; rows of the skills lists that carry no type were given it on reading.
export function isSkill(product: Product): boolean {
  return product.type === 'skill';
}

// The path segment of an id: the router decodes exactly one segment.
export function segment(id: string): string {
  return encodeURIComponent(id);
}
