// A page that shows only its title: the state of a route whose page is not drawn yet.
export function PageTitle({ title }: { title: string }) {
  return <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">{title}</h1>
}

export function Placeholder({ title }: { title: string }) {
  return (
    <div className="flex h-full items-start p-10">
      <PageTitle title={title} />
    </div>
  )
}
