// Reading the cloud's billing answers, whose shapes are the cloud's own: each reader takes what it can use
// and skips the rest. Texts stay plain text; only web addresses become links.
import { firstText, isRecord, listIn, text, webAddress, type Fields } from '$lib/components/store/catalogue';

export interface Price {
  id: string;
  name: string;
  amount: string;
}

export interface Subscription {
  id: string;
  status: string;
  plan: string;
  renews: string;
}

export interface Invoice {
  id: string;
  label: string;
  amount: string;
  status: string;
  link: string | null;
}

export interface PaymentMethod {
  id: string;
  label: string;
}

// An amount in minor units with its currency ("12.00 EUR"), or the amount as the cloud wrote it.
function money(record: Fields, keys: string[]): string {
  const currency = text(record.currency).toUpperCase();
  for (const key of keys) {
    const value = record[key];
    if (typeof value === 'number' && Number.isFinite(value)) return `${(value / 100).toFixed(2)} ${currency}`.trim();
    if (typeof value === 'string' && value) return `${value} ${currency}`.trim();
  }
  return '';
}

export function pricesIn(answer: unknown): Price[] {
  const out: Price[] = [];
  for (const item of listIn(answer, ['prices', 'items', 'data'])) {
    if (!isRecord(item)) continue;
    const id = text(item.id);
    if (!id) continue;
    const interval = firstText(item, ['interval', 'recurring']);
    const amount = money(item, ['unitAmount', 'unit_amount', 'amount']);
    out.push({
      id,
      name: firstText(item, ['name', 'nickname', 'productName', 'plan']) || id,
      amount: interval && amount ? `${amount} / ${interval}` : amount
    });
  }
  return out;
}

export function subscriptionIn(answer: unknown): Subscription | null {
  const record = isRecord(answer) && isRecord(answer.subscription) ? answer.subscription : answer;
  if (!isRecord(record)) return null;
  const id = text(record.id);
  if (!id) return null;
  return {
    id,
    status: text(record.status),
    plan: firstText(record, ['plan', 'planName', 'priceName', 'tier']),
    renews: firstText(record, ['currentPeriodEnd', 'current_period_end', 'renewsAt'])
  };
}

export function invoicesIn(answer: unknown): Invoice[] {
  const out: Invoice[] = [];
  for (const item of listIn(answer, ['invoices', 'items', 'data'])) {
    if (!isRecord(item)) continue;
    const id = text(item.id);
    if (!id) continue;
    out.push({
      id,
      label: firstText(item, ['number', 'date', 'created', 'createdAt']) || id,
      amount: money(item, ['amountPaid', 'amount_paid', 'amountDue', 'total', 'amount']),
      status: text(item.status),
      link: webAddress(item.hostedInvoiceUrl ?? item.hosted_invoice_url ?? item.invoicePdf ?? item.url)
    });
  }
  return out;
}

export function paymentMethodsIn(answer: unknown): PaymentMethod[] {
  const out: PaymentMethod[] = [];
  for (const item of listIn(answer, ['paymentMethods', 'payment_methods', 'items', 'data'])) {
    if (!isRecord(item)) continue;
    const card = isRecord(item.card) ? item.card : item;
    const brand = firstText(card, ['brand', 'type']);
    const last4 = text(card.last4);
    const month = text(card.expMonth ?? card.exp_month);
    const year = text(card.expYear ?? card.exp_year);
    const parts = [brand, last4 && `ending in ${last4}`, month && year && `expires ${month}/${year}`];
    out.push({ id: text(item.id), label: parts.filter(Boolean).join(', ') || text(item.id) });
  }
  return out;
}
